#pragma once
// White space as Unicode defines it, and trimming it from UTF-8 text by code
// points (so a leading no-break space goes with the blanks after it).
#include <string_view>

namespace qv::platform {

bool IsUnicodeSpace(char32_t c);
// s without the white space at either end.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace qv::platform

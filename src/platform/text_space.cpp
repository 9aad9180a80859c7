/*
 * Tests code points for white space and trims UTF-8 text by decoding it with NextCodePoint.
 * Trimming works on whole code points, so multi-byte spaces are removed as units.
 */
#include "platform/text_space.h"

#include "platform/font.h"

namespace qv::platform {

bool IsUnicodeSpace(char32_t c) {
    switch (c) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view TrimUnicodeSpace(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t i = start;
        // i moves past one code point; start advances only when that code point is space, so it
        // stops on the first byte of the first non-space.
        if (!IsUnicodeSpace(NextCodePoint(s, i))) break;
        start = i;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        // end is set just past each non-space code point, so trailing spaces fall outside it.
        // All-space text leaves end equal to start and returns an empty view.
        if (!IsUnicodeSpace(NextCodePoint(s, i))) end = i;
    }
    return s.substr(start, end - start);
}

}  // namespace qv::platform

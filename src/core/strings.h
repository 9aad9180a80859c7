#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// ASCII case folding; bytes outside A-Z are left alone.
std::string ToLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool HasSuffixFold(std::string_view s, std::string_view suffix);
// Strips spaces, tabs, CR and LF at both ends.
std::string_view Trim(std::string_view s);
// Splits on every occurrence of sep; an empty input gives one empty field.
std::vector<std::string_view> Split(std::string_view s, char sep);

}  // namespace qv

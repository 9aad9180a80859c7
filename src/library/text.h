#pragma once
// Unicode-aware lower-casing and case-insensitive comparison of UTF-8 text,
// for sorting titles and matching offset keys the way players expect ("Été"
// sorts with "été"). Invalid bytes are kept as they are.
#include <string>
#include <string_view>

namespace qv::library {

std::string LowerUnicode(std::string_view s);
bool EqualFoldUnicode(std::string_view a, std::string_view b);

}  // namespace qv::library

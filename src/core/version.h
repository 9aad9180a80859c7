/*
 * A compile-time version label, held as a view of a literal.
 */
#pragma once
#include <string_view>

namespace qv {
inline constexpr std::string_view kVersionLabel = "0.4.0(RC1)-alpha";
}

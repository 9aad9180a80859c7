#pragma once
// Small text helpers the list and the information panel share: thousands
// separators and fitting a text to a width with "…".
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/font.h"

namespace qv::game {

// n in decimal with "," between groups of three digits from the right; the
// minus sign stays in front (-1234 gives -1,234).
std::string fmtComma(std::int64_t n);

// The text when it is no wider than maxWidth (or maxWidth <= 0, or the text
// is empty); else its longest byte prefix that fits beside "…", followed by
// "…"; just "…" when not even that fits. Widths come from the text's bounds.
// A cut never splits a UTF-8 sequence.
std::string ellipsize(platform::Face& face, std::string_view text, int maxWidth);

}  // namespace qv::game

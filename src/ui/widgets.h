#pragma once
// The shared widgets every screen is drawn from: a tinted nine-slice box,
// outlined text, and shortening a text to a width with "...".
#include <array>
#include <string>
#include <string_view>

#include "assets/images.h"
#include "platform/font.h"
#include "platform/image.h"
#include "ui/text_face.h"

namespace qv::ui {

struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const RectF&, const RectF&) = default;
};

// Where the nine pieces of a box at (x, y), w x h with corner size c land,
// in drawing order: top-left, top-right, bottom-left, bottom-right corners,
// then top, bottom, left and right edges, then the centre. Edges are snapped
// to whole pixels so neighbouring pieces meet without gaps or overlaps.
std::array<RectF, 9> NineSliceRects(float x, float y, float w, float h, float c);

// Draws the box with every piece multiplied by the tint. Each piece is an
// 8 x 8 image stretched to its rectangle.
// How many anti-aliased corner copies the boxes keep (at most 64).
std::size_t CornerCopiesHeld();
void DrawNineSliceBox(platform::Image& dst, float x, float y, float w, float h, float corner, platform::Color tint,
                      const assets::NineSlice& slices);

// The text eight times in the outline colour around (x, y) at distance t
// (sides, then diagonals), then once in the fill colour; (x, y) is the
// baseline origin.
void DrawTextWithOutline(platform::Image& dst, std::string_view text, TextFace& face, float x, float y,
                         platform::Color fill, platform::Color outline, float t);
void DrawTextWithOutline(platform::Image& dst, std::string_view text, platform::Face& face, float x, float y,
                         platform::Color fill, platform::Color outline, float t);

// The text if it is no wider than maxWidth, else its longest head that fits
// with "..." after it; the whole text when not even one character fits.
// Cuts fall between characters, never inside a UTF-8 sequence.
std::string clipEllipsis(TextFace& face, std::string_view text, int maxWidth);
std::string clipEllipsis(platform::Face& face, std::string_view text, int maxWidth);

}  // namespace qv::ui

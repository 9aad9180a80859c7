#pragma once
// Font faces and text. A face is a TrueType font at one pixel size with full
// hinting. Each glyph is rasterised once into the face's atlas; drawing a
// string is one geometry draw of quads cut from that atlas.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/image.h"

namespace qv::platform {

struct FaceMetrics {
    int ascent = 0;      // pixels above the baseline
    int descent = 0;     // pixels below the baseline (positive)
    int lineHeight = 0;  // baseline to baseline
};

// The ink of a text relative to the dot (start of the baseline); y grows
// downwards, so minY is negative for ink above the baseline. advance is how
// far the dot moves along the (last) line.
struct TextBounds {
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    int advance = 0;
    int Width() const { return maxX - minX; }
    int Height() const { return maxY - minY; }
    bool Empty() const { return maxX <= minX || maxY <= minY; }
};

class Face {
public:
    // ttf must stay unchanged for the face's life; the face keeps it alive.
    static Result<std::shared_ptr<Face>> Open(std::shared_ptr<const std::vector<std::uint8_t>> ttf, int pixelSize);
    // Copies the bytes.
    static Result<std::shared_ptr<Face>> Open(std::span<const std::uint8_t> ttf, int pixelSize);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    int PixelSize() const;
    const FaceMetrics& Metrics() const;
    // Ink bounds of the text; lines break at '\n' and move down by lineHeight.
    TextBounds Measure(std::string_view utf8);
    // Draws with the dot at (x, y): x at the left of the first glyph's
    // advance box, y on the baseline of the first line.
    void Draw(Image& dst, std::string_view utf8, float x, float y, Color color, Blend blend = Blend::Normal);
    // Draws with the dot at the origin, every glyph corner mapped through geo
    // (for text that grows or shrinks in place).
    void DrawTransformed(Image& dst, std::string_view utf8, const GeoM& geo, Color color,
                         Blend blend = Blend::Normal);

    // How many glyphs this face has rasterised so far (each at most once).
    std::uint64_t RasterizedGlyphs() const;

    struct Impl;

private:
    explicit Face(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

using FacePtr = std::shared_ptr<Face>;

// Shorthands in the spirit of "draw this text with this face".
inline void DrawText(Image& dst, std::string_view utf8, Face& face, float x, float y, Color c) {
    face.Draw(dst, utf8, x, y, c);
}
inline TextBounds MeasureText(std::string_view utf8, Face& face) { return face.Measure(utf8); }

// Decodes one UTF-8 code point at s[i] and advances i; invalid bytes give U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& i);

}  // namespace qv::platform

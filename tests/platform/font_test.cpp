/*
 * Checks a font face opened from the system Roboto file at a chosen pixel size. Drawn ink must
 * land exactly where Measure says, relative to the pen dot, and metrics and multi-line layout must
 * agree. Each distinct glyph is rasterised once per face, and text takes the draw colour. Bad
 * UTF-8 and bad font bytes are handled without failing. openFace returns null when the file is
 * missing or cannot be opened, so each test asserts on it first.
 */
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "platform/font.h"

namespace qv::platform {
namespace {

constexpr const char* kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

FacePtr openFace(int size) {
    auto bytes = ReadFile(kRoboto);
    if (!bytes) return nullptr;
    auto f = Face::Open(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), size);
    return f ? *f : nullptr;
}

// The ink of an image: the box of pixels with any alpha.
Rect inkBox(const Image& img) {
    auto px = img.ReadPixels();
    // Starts inverted, with min at the far edge and max at -1, so the first inked pixel sets all
    // four sides. An image with no ink keeps min greater than max. Max sides are exclusive, hence
    // x + 1 and y + 1.
    Rect r{img.Width(), img.Height(), -1, -1};
    for (int y = 0; y < px->height; ++y)
        for (int x = 0; x < px->width; ++x)
            if (px->At(x, y).a) {
                r.minX = std::min(r.minX, x); r.minY = std::min(r.minY, y);
                r.maxX = std::max(r.maxX, x + 1); r.maxY = std::max(r.maxY, y + 1);
            }
    return r;
}

TEST(Font, DrawnInkMatchesMeasuredBoundsAtTheDot) {
    auto face = openFace(24);
    ASSERT_TRUE(face) << "Roboto missing: " << kRoboto;
    for (std::string_view s : {"Hello", "jag", "(Wj)", "A\nyy"}) {
        SCOPED_TRACE(std::string(s));
        auto img = Image::Create(200, 120);
        ASSERT_TRUE(img);
        face->Draw(*img, s, 30, 40, {255, 255, 255, 255});
        TextBounds b = face->Measure(s);
        Rect ink = inkBox(*img);
        // Draw's x and y are the pen dot on the baseline and Measure's bounds are relative to it,
        // so the ink box is the bounds shifted by (30, 40).
        EXPECT_EQ(ink.minX, 30 + b.minX);
        EXPECT_EQ(ink.minY, 40 + b.minY);
        EXPECT_EQ(ink.maxX, 30 + b.maxX);
        EXPECT_EQ(ink.maxY, 40 + b.maxY);
    }
}

TEST(Font, MetricsAndLayout) {
    auto face = openFace(32);
    ASSERT_TRUE(face);
    const auto& m = face->Metrics();
    EXPECT_GT(m.ascent, 20);
    EXPECT_GT(m.descent, 3);
    EXPECT_GE(m.lineHeight, m.ascent + m.descent);
    // Capitals sit on the baseline; descenders go below it.
    EXPECT_EQ(face->Measure("H").maxY, 0);
    EXPECT_GT(face->Measure("g").maxY, 0);
    // A second line starts one line height lower.
    EXPECT_EQ(face->Measure("H\nH").maxY - face->Measure("H").maxY, m.lineHeight);
    // Advance adds up across glyphs, blanks included.
    EXPECT_GT(face->Measure("a b").advance, face->Measure("ab").advance);
    // Blanks advance the pen but leave no ink, so three spaces measure as empty.
    EXPECT_TRUE(face->Measure("   ").Empty());
}

TEST(Font, GlyphsAreRasterisedOncePerFace) {
    auto face = openFace(18);
    ASSERT_TRUE(face);
    auto img = Image::Create(300, 40);
    ASSERT_TRUE(img);
    face->Draw(*img, "abcabc", 0, 20, {255, 255, 255, 255});
    // "abcabc" has three distinct glyphs. The later draw of "cab" and the Measure of "bca" reuse
    // them, and é is the one new glyph, giving four.
    EXPECT_EQ(face->RasterizedGlyphs(), 3u);
    face->Draw(*img, "cab", 0, 20, {255, 255, 255, 255});
    face->Measure("bca");
    EXPECT_EQ(face->RasterizedGlyphs(), 3u);
    face->Draw(*img, "é", 0, 20, {255, 255, 255, 255});
    EXPECT_EQ(face->RasterizedGlyphs(), 4u);
}

TEST(Font, TextTakesItsColour) {
    auto face = openFace(40);
    ASSERT_TRUE(face);
    auto img = Image::Create(60, 60);
    ASSERT_TRUE(img);
    face->Draw(*img, "I", 10, 45, {255, 0, 0, 255});
    auto px = img->ReadPixels();
    int solid = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            Color c = px->At(x, y);
            // Only fully covered pixels are checked, because antialiased edges carry partial alpha
            // and are skipped.
            if (c.a == 255) {
                ++solid;
                EXPECT_EQ(c, (Color{255, 0, 0, 255}));
            }
        }
    EXPECT_GT(solid, 20);
}

TEST(Font, NextCodePointHandlesBadBytes) {
    std::string s = "a\xC3\xA9\xFF\xE2\x82";
    std::size_t i = 0;
    EXPECT_EQ(NextCodePoint(s, i), U'a');
    EXPECT_EQ(NextCodePoint(s, i), U'é');
    // The lone 0xFF byte and then the sequence cut off at the end each give the replacement
    // character. The cursor must stop at the end, not run past it.
    EXPECT_EQ(NextCodePoint(s, i), 0xFFFDu);
    EXPECT_EQ(NextCodePoint(s, i), 0xFFFDu);  // truncated sequence
    EXPECT_LT(i, s.size() + 1);
}

TEST(Font, OpenRejectsBadInput) {
    std::vector<std::uint8_t> junk(100, 7);
    EXPECT_FALSE(Face::Open(junk, 12));
    EXPECT_FALSE(Face::Open(std::span<const std::uint8_t>{}, 12));
}

}  // namespace
}  // namespace qv::platform

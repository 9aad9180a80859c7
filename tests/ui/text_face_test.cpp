#include <gtest/gtest.h>

#include "ui/text_face.h"

namespace qv::ui {
namespace {

TEST(BitmapFace, CellsAreSevenByThirteen) {
    BitmapFace face;
    struct Case {
        const char* text;
        int minX, minY, maxX, maxY, advance;
    };
    const Case cases[] = {
        {"abc", 0, -11, 21, 2, 21},
        {"Hello, world", 0, -11, 84, 2, 84},
        {"ab\ncdef", 0, -11, 28, 15, 28},
        {"\xE2\x98\x85", 0, -11, 7, 2, 7},  // one code point, one cell
        {"", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto b = face.Measure(c.text);
        EXPECT_EQ(b.minX, c.minX) << c.text;
        EXPECT_EQ(b.minY, c.minY) << c.text;
        EXPECT_EQ(b.maxX, c.maxX) << c.text;
        EXPECT_EQ(b.maxY, c.maxY) << c.text;
        EXPECT_EQ(b.advance, c.advance) << c.text;
    }
}

TEST(BitmapFace, GlyphsSitOnTheBaseline) {
    auto rows = [](char32_t cp) {
        int top = -1, bottom = -1;
        for (int r = 0; r < 13; ++r)
            for (int c = 0; c < 7; ++c)
                if (BitmapFace::Ink(cp, c, r)) {
                    if (top < 0) top = r;
                    bottom = r;
                }
        return std::pair{top, bottom};
    };
    // Capitals, digits and x-height letters end on row 10, the last above the
    // baseline; descenders reach the bottom row; the space has no ink.
    for (char32_t cp : std::u32string(U"AHMZ0189acmxz")) EXPECT_EQ(rows(cp).second, 10) << char(cp);
    for (char32_t cp : std::u32string(U"gjpqy")) EXPECT_EQ(rows(cp).second, 12) << char(cp);
    EXPECT_EQ(rows(U'A').first, 3);
    EXPECT_EQ(rows(U'x').first, 5);
    EXPECT_EQ(rows(U' ').first, -1);
    // Glyphs keep a clear column on each side.
    for (char32_t cp = 0x21; cp < 0x7F; ++cp)
        for (int r = 0; r < 13; ++r) EXPECT_FALSE(BitmapFace::Ink(cp, 0, r) || BitmapFace::Ink(cp, 6, r));
    // Anything outside ASCII shows as a box.
    EXPECT_TRUE(BitmapFace::Ink(U'\u2605', 1, 3));
    EXPECT_TRUE(BitmapFace::Ink(U'\u2605', 5, 10));
    EXPECT_FALSE(BitmapFace::Ink(U'\u2605', 3, 6));
}

TEST(BitmapFace, DrawsCrispGlyphsInTheTextColour) {
    auto img = platform::Image::Create(40, 20);
    ASSERT_TRUE(img);
    img->Clear();
    BitmapFace face;
    face.Draw(*img, "I", 10, 15, {200, 100, 50, 255});
    auto bmp = img->ReadPixels();
    ASSERT_TRUE(bmp);
    // 'I': a bar in column 3 from row 4 to row 9, serifs at rows 3 and 10; the
    // cell's top is 11 above the baseline.
    EXPECT_EQ(bmp->At(10 + 3, 15 - 11 + 6), (platform::Color{200, 100, 50, 255}));
    EXPECT_EQ(bmp->At(10 + 1, 15 - 11 + 6).a, 0);
    EXPECT_EQ(bmp->At(10 + 3, 15 - 11 + 11).a, 0);  // nothing below the baseline
}

}  // namespace
}  // namespace qv::ui

#include <gtest/gtest.h>

#include <cmath>

#include "assets/images.h"
#include "fake_face.h"
#include "ui/widgets.h"

namespace qv::ui {
namespace {

using platform::Color;
using testing::RecordingFace;

TEST(NineSlice, PiecesCoverTheBoxInDrawingOrder) {
    auto r = NineSliceRects(100, 50, 360, 125, 32);
    const std::array<RectF, 9> want = {{
        {100, 50, 32, 32},    // top-left
        {428, 50, 32, 32},    // top-right
        {100, 143, 32, 32},   // bottom-left
        {428, 143, 32, 32},   // bottom-right
        {132, 50, 296, 32},   // top
        {132, 143, 296, 32},  // bottom
        {100, 82, 32, 61},    // left
        {428, 82, 32, 61},    // right
        {132, 82, 296, 61},   // centre
    }};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r[i], want[i]) << "piece " << i;

    // At fractional positions the pieces still tile the box exactly.
    auto f = NineSliceRects(10.4f, 7.6f, 101.3f, 50.5f, 12.5f);
    double area = 0;
    for (const auto& p : f) area += double(p.w) * p.h;
    const float x0 = std::round(10.4f), x3 = std::round(10.4f + 101.3f), y0 = std::round(7.6f), y3 = std::round(7.6f + 50.5f);
    EXPECT_DOUBLE_EQ(area, double(x3 - x0) * (y3 - y0));
    EXPECT_EQ(f[4].x, f[0].x + f[0].w);
    EXPECT_EQ(f[1].x, f[4].x + f[4].w);
}

assets::NineSlice loadSlices() {
    assets::NineSlice slices;
    for (auto [img, name] : {std::pair{&slices.TopLeft, "btn/tl.png"}, {&slices.Top, "btn/t.png"},
                             {&slices.TopRight, "btn/tr.png"}, {&slices.Left, "btn/l.png"},
                             {&slices.Center, "btn/c.png"}, {&slices.Right, "btn/r.png"},
                             {&slices.BottomLeft, "btn/bl.png"}, {&slices.Bottom, "btn/b.png"},
                             {&slices.BottomRight, "btn/br.png"}}) {
        auto loaded = assets::tryLoadImage(name);
        EXPECT_TRUE(loaded) << name;
        if (loaded) *img = *loaded;
    }
    return slices;
}

TEST(NineSlice, TintMultipliesThePieces) {
    const auto slices = loadSlices();
    struct Case {
        Color tint, wantCentre;
    };
    const Case cases[] = {
        {{255, 255, 255, 255}, {255, 255, 255, 255}},  // unchanged
        {{0, 0, 0, 160}, {0, 0, 0, 160}},              // translucent black
        {{92, 25, 142, 255}, {92, 25, 142, 255}},      // the menu's button colour
    };
    for (const auto& c : cases) {
        auto img = platform::Image::Create(400, 200);
        ASSERT_TRUE(img);
        img->Clear();
        DrawNineSliceBox(*img, 20, 30, 360, 125, 32, c.tint, slices);
        auto bmp = img->ReadPixels();
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp->At(200, 90), c.wantCentre);
        EXPECT_EQ(bmp->At(200, 32).a, c.tint.a);  // top edge, just inside
        EXPECT_EQ(bmp->At(20, 30).a, 0);          // the rounded-off corner
        EXPECT_EQ(bmp->At(19, 90).a, 0);          // nothing outside
        EXPECT_EQ(bmp->At(380, 90).a, 0);
    }
}

TEST(NineSlice, MagnifiedCornersAreCrispArcs) {
    const auto slices = loadSlices();
    auto img = platform::Image::Create(200, 120);
    ASSERT_TRUE(img);
    img->Clear();
    DrawNineSliceBox(*img, 10, 10, 160, 100, 32, {255, 255, 255, 255}, slices);
    auto bmp = img->ReadPixels();
    ASSERT_TRUE(bmp);
    // Every corner follows a circle of radius 32 about its inner corner with
    // a soft edge about a pixel wide (a plainly magnified 8 x 8 piece smears
    // it over several).
    const int centres[4][2] = {{42, 42}, {138, 42}, {42, 78}, {138, 78}};
    for (int corner = 0; corner < 4; ++corner) {
        const int cx = centres[corner][0], cy = centres[corner][1];
        const int x0 = corner & 1 ? cx : cx - 32, y0 = corner & 2 ? cy : cy - 32;
        for (int y = y0; y < y0 + 32; ++y)
            for (int x = x0; x < x0 + 32; ++x) {
                double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - 32;
                auto a = bmp->At(x, y).a;
                if (d < -1.2) { EXPECT_EQ(a, 255) << corner << " " << x << "," << y; }
                if (d > 1.2) { EXPECT_EQ(a, 0) << corner << " " << x << "," << y; }
            }
    }
}

// A window resized again and again draws its boxes at ever new sizes: the
// corner copies stay bounded, and a size drawn long ago is drawn as well again.
TEST(NineSlice, CornerCopiesStayBoundedAcrossSizes) {
    const auto slices = loadSlices();
    auto img = platform::Image::Create(200, 200);
    ASSERT_TRUE(img);
    for (int c = 8; c < 108; ++c) DrawNineSliceBox(*img, 0, 0, 2 * c + 10, 2 * c + 10, float(c), {255, 255, 255, 255}, slices);
    EXPECT_LE(CornerCopiesHeld(), 64u);
    img->Clear();
    DrawNineSliceBox(*img, 10, 10, 160, 100, 32, {255, 255, 255, 255}, slices);
    auto bmp = img->ReadPixels();
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->At(42 - 20, 42 - 20).a, 255) << "inside the top-left arc";
    EXPECT_EQ(bmp->At(10, 10).a, 0) << "outside it";
}

TEST(OutlinedText, EightOutlineDrawsThenTheFill) {
    auto img = platform::Image::Create(4, 4);
    ASSERT_TRUE(img);
    const Color fill{255, 147, 9, 255}, outline{0, 0, 56, 255};
    RecordingFace face;
    DrawTextWithOutline(*img, "Play", face, 100, 50, fill, outline, 5);
    const float want[9][2] = {{95, 50}, {105, 50}, {100, 45}, {100, 55}, {95, 45}, {105, 45}, {95, 55}, {105, 55}, {100, 50}};
    ASSERT_EQ(face.calls.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(face.calls[i].x, want[i][0]) << i;
        EXPECT_EQ(face.calls[i].y, want[i][1]) << i;
        EXPECT_EQ(face.calls[i].color, i < 8 ? outline : fill) << i;
        EXPECT_EQ(face.calls[i].text, "Play");
    }
    face.calls.clear();
    DrawTextWithOutline(*img, "x", face, 3, 4, fill, outline, 0);
    ASSERT_EQ(face.calls.size(), 9u);
    for (const auto& c : face.calls) EXPECT_TRUE(c.x == 3 && c.y == 4);
}

TEST(ClipEllipsis, ShortensToTheLongestHeadThatFits) {
    RecordingFace face;  // 7 pixels a character
    struct Case {
        std::string text;
        int maxWidth;
        std::string want;
    };
    const Case cases[] = {
        {"Hello world", 77, "Hello world"},  // fits exactly
        {"Hello world", 76, "Hello w..."},   // 10 characters, 70 pixels
        {"Hello world", 50, "Hell..."},
        {"Hello world", 28, "H..."},
        {"Hello world", 27, "Hello world"},  // not even "H..." fits
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clipEllipsis(face, c.text, c.maxWidth), c.want) << c.text << " " << c.maxWidth;
}

// Measures 7 pixels a byte, so the head of a multi-byte character is
// narrower than the whole character and would fit where it does not belong.
class ByteFace final : public TextFace {
public:
    platform::TextBounds Measure(std::string_view s) override {
        platform::TextBounds b;
        b.maxX = int(s.size()) * 7;
        b.minY = -10;
        return b;
    }
    void Draw(platform::Image&, std::string_view, float, float, platform::Color) override {}
};

TEST(ClipEllipsis, NeverCutsInsideACharacter) {
    ByteFace face;
    const std::string e = "\xC3\xA9", star = "\xE2\x98\x85";
    EXPECT_EQ(clipEllipsis(face, e + e + e + e, 42), e + "...");              // not "é" + "\xC3"
    EXPECT_EQ(clipEllipsis(face, "a" + star + star + star, 56), "a" + star + "...");
    EXPECT_EQ(clipEllipsis(face, star + star, 41), star + star);             // no whole character fits
}

}  // namespace
}  // namespace qv::ui

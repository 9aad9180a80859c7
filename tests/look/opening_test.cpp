/*
 * Tests the opening screen: the fade and scale curves are checked against a table, and frames
 * drawn at set progress values are checked pixel by pixel. The fixture loads fonts and assets once
 * per suite, then gives each test fresh Backgrounds with the first wallpaper and a 1280 x 720
 * image. frame(p) draws at progress p and reads the pixels back. Most checks compare against the
 * frame at 0.6, where the icon and the text both have opacity 0, so any pixel that differs comes
 * from them.
 */
#include <gtest/gtest.h>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/screens/opening/opening.h"

namespace qv::game {
namespace {

using platform::Color;

class Opening : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any SetUp; a failed font init stops the suite there.
    static void SetUpTestSuite() {
        ASSERT_TRUE(assets::InitFonts());
        assets::LoadAssets();
    }
    void SetUp() override {
        bg.menuWallpaper = assets::Wallpapers().at(0);
        auto img = platform::Image::Create(W, H);
        ASSERT_TRUE(img);
        screen = std::move(*img);
    }
    // When reading the pixels fails, the failure is recorded and an empty Bitmap is returned.
    platform::Bitmap frame(double p) {
        drawOpeningScreen(bg, screen, p);
        auto bmp = screen.ReadPixels();
        EXPECT_TRUE(bmp);
        return bmp ? *bmp : platform::Bitmap{};
    }
    // The sum of the three channels, 0..765; the tests use 600 and 720 as near-white cut-offs.
    static int brightness(Color c) { return c.r + c.g + c.b; }

    static constexpr int W = 1280, H = 720;
    Backgrounds bg;
    platform::Image screen;
};

TEST_F(Opening, TimingOfTheFades) {
    struct Case {
        double p, icon, text;
    };
    // The icon fades in between 0.6 and 1.8 and the text between 2.2 and 3.0; both then stay at 1,
    // as at 9. The halfway points, 1.2 and 2.6, expect 127/255 rather than 0.5.
    const Case cases[] = {
        {0, 0, 0}, {0.6, 0, 0}, {1.2, 127 / 255.0, 0}, {1.8, 1, 0}, {2.2, 1, 0}, {2.6, 1, 127 / 255.0}, {3.0, 1, 1}, {9, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(OpeningIconOpacity(c.p), c.icon, 1e-12) << c.p;
        EXPECT_NEAR(OpeningTextOpacity(c.p), c.text, 1e-12) << c.p;
    }
    EXPECT_NEAR(OpeningIconScale(0), 0.282, 1e-12);
    EXPECT_NEAR(OpeningIconScale(3.14159265358979 / 4.4), 0.288, 1e-9);  // top of the pulse
}

TEST_F(Opening, BlackAtTheStart) {
    auto f = frame(0);
    // A grid of every 37th row and every 41st column; ASSERT stops at the first pixel that is not
    // opaque black.
    for (int y = 0; y < H; y += 37)
        for (int x = 0; x < W; x += 41) ASSERT_EQ(f.At(x, y), (Color{0, 0, 0, 255})) << x << "," << y;
}

TEST_F(Opening, IconShowsCentredAndRaised) {
    auto bare = frame(0.6);  // the wallpaper alone: the fade and the icon are both at 0
    auto shown = frame(1.8);
    const double s = OpeningIconScale(1.8);
    const int iw = int(assets::IconImage->Width() * s), ih = int(assets::IconImage->Height() * s);
    // The box expected for the icon: centred across the screen and raised 120 px above the
    // vertical middle.
    const int x0 = W / 2 - iw / 2, y0 = H / 2 - ih / 2 - 120;
    // Inside the icon's box something differs from the bare wallpaper, and
    // the word mark's letters are near white.
    int changed = 0, bright = 0;
    // Stepping by 2 in both directions samples about iw * ih / 4 pixels. The check below wants
    // more than a quarter of those samples changed.
    for (int y = y0; y < y0 + ih; y += 2)
        for (int x = x0; x < x0 + iw; x += 2) {
            changed += shown.At(x, y) != bare.At(x, y);
            bright += brightness(shown.At(x, y)) > 600;
        }
    EXPECT_GT(changed, iw * ih / 4 / 4);
    EXPECT_GT(bright, 50);
    // Outside it, nothing changed (the icon is not drawn off-centre).
    for (int x : {10, x0 - 30, x0 + iw + 30, W - 10}) EXPECT_EQ(shown.At(x, H / 2 - 120), bare.At(x, H / 2 - 120)) << x;
    EXPECT_EQ(shown.At(W / 2, y0 + ih + 40), bare.At(W / 2, y0 + ih + 40));
}

TEST_F(Opening, TextAppearsLateWithoutAnEarlyOutline) {
    auto bare = frame(0.6);
    auto early = frame(2.0);
    auto late = frame(3.0);
    int earlyDiff = 0, lateWhite = 0, lateDark = 0;
    // A 160 x 30 strip centred across the screen, 80..110 px above the bottom. At 2.0 it must
    // match the bare frame exactly; at 3.0 it needs both near-white and darkened pixels.
    for (int y = H - 110; y < H - 80; ++y)
        for (int x = W / 2 - 80; x < W / 2 + 80; ++x) {
            earlyDiff += early.At(x, y) != bare.At(x, y);
            lateWhite += brightness(late.At(x, y)) > 720;
            // Counts a pixel as outline only when it is more than 10 darker than the wallpaper
            // there.
            lateDark += brightness(late.At(x, y)) < brightness(bare.At(x, y)) - 10;
        }
    EXPECT_EQ(earlyDiff, 0);
    EXPECT_GT(lateWhite, 40);  // the letters
    EXPECT_GT(lateDark, 40);   // their outline
}

// After the first frame the background is the cached menu wallpaper, scaled for width W. A second
// frame must keep the same cached object rather than make a new one.
TEST_F(Opening, WallpaperBecomesTheBackground) {
    frame(1.0);
    EXPECT_EQ(bg.background, bg.cachedMenuWall);
    EXPECT_EQ(bg.cachedMenuW, W);
    auto before = bg.cachedMenuWall;
    frame(1.1);
    EXPECT_EQ(bg.cachedMenuWall, before);  // not scaled again
}

}  // namespace
}  // namespace qv::game

/*
 * Tests Backgrounds, which scales a picture to cover the screen and keeps scaled copies until the
 * source or size changes. It draws that picture, or grey when there is none, with an optional dim,
 * and holds overlay and widget buffers made by ensureScreenBuffers. The tests check the cover
 * arithmetic, cache reuse by pointer, colours after dimming, and which buffers are remade when the
 * screen size changes.
 */
#include <gtest/gtest.h>

#include "game/screens/common/backgrounds.h"
#include "platform/draw.h"

namespace qv::game {
namespace {

using platform::Color;

// Fills a new image with one colour and returns it as a shared pointer, which the cache tests
// compare by identity.
platform::ImagePtr solid(int w, int h, Color c) {
    auto img = platform::Image::Create(w, h);
    EXPECT_TRUE(img);
    img->Fill(c);
    return std::make_shared<platform::Image>(std::move(*img));
}

// The first size is scaled to cover the second, taking the larger of the two ratios and centring
// the overflow. Example: 1000 × 1000 onto 1280 × 720 gives max(1.28, 0.72) = 1.28. The result is
// 1280 × 1280, so dy = (720 − 1280) / 2 = −280. For 3000 × 1000 the scale is 0.72, giving 2160
// wide, so dx = −440.
TEST(CoverScaling, FillsTheScreenCentredAndCropped) {
    struct Case {
        int sw, sh, w, h;
        double scale, dx, dy;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720, 2.0 / 3, 0, 0},
        {1000, 1000, 1280, 720, 1.28, 0, -280},  // cropped top and bottom
        {800, 1200, 1280, 720, 1.6, 0, -600},
        {3000, 1000, 1280, 720, 0.72, -440, 0},  // cropped left and right
        {1280, 720, 1280, 720, 1, 0, 0},
    };
    for (const auto& c : cases) {
        auto fit = CoverTransform(c.sw, c.sh, c.w, c.h);
        EXPECT_NEAR(fit.scale, c.scale, 1e-12) << c.sw << "x" << c.sh;
        EXPECT_NEAR(fit.dx, c.dx, 1e-9) << c.sw << "x" << c.sh;
        EXPECT_NEAR(fit.dy, c.dy, 1e-9) << c.sw << "x" << c.sh;
    }
}

// Reuse is checked by pointer: asking again with the same source and size gives the same image.
// Another size or another source gives a new image, and a null source gives null.
TEST(CoverScaling, CachedUntilTheSourceOrSizeChanges) {
    // A square picture, red above and blue below the middle: on a wide screen
    // its top and bottom are cropped away.
    auto src = solid(1000, 1000, {0, 0, 255, 255});
    platform::FillRect(*src, 0, 0, 1000, 500, {255, 0, 0, 255});
    Backgrounds bg;
    auto a = bg.ensureScaledBG(src, 1280, 720);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Width(), 1280);
    EXPECT_EQ(a->Height(), 720);
    // Screen row 100 maps back to (100 + 280) / 1.28 ≈ 297 in the source, above its red/blue
    // middle at 500. Row 600 maps to 687.5, below it.
    EXPECT_EQ(a->At(640, 100), (Color{255, 0, 0, 255}));  // source row 297
    EXPECT_EQ(a->At(640, 600), (Color{0, 0, 255, 255}));  // source row 688
    EXPECT_EQ(a->At(0, 0).a, 255);
    EXPECT_EQ(a->At(1279, 719).a, 255);

    EXPECT_EQ(bg.ensureScaledBG(src, 1280, 720), a);  // no rescale
    auto b = bg.ensureScaledBG(src, 800, 600);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->Width(), 800);
    auto other = solid(10, 10, {0, 255, 0, 255});
    auto c = bg.ensureScaledBG(other, 800, 600);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->At(400, 300), (Color{0, 255, 0, 255}));
    EXPECT_EQ(bg.ensureScaledBG(nullptr, 800, 600), nullptr);

    // The menu wallpaper keeps its own cache.
    bg.menuWallpaper = src;
    auto wall = bg.ensureScaledMenuWall(1280, 720);
    EXPECT_NE(wall, nullptr);
    EXPECT_EQ(bg.ensureScaledMenuWall(1280, 720), wall);
    EXPECT_EQ(bg.ensureScaledBG(other, 800, 600), c);
}

// With no picture the screen is grey 20. A dim above 1 is clamped, giving black. Half dim on white
// gives about 128.
TEST(Background, PlainGreyWithoutAPictureAndDimmedOnRequest) {
    auto screen = platform::Image::Create(64, 48);
    ASSERT_TRUE(screen);
    Backgrounds bg;
    struct Case {
        platform::ImagePtr picture;
        double dim;
        Color want;
    };
    auto white = solid(32, 32, {255, 255, 255, 255});
    const Case cases[] = {
        {nullptr, 0, {20, 20, 20, 255}},
        {nullptr, 1.5, {0, 0, 0, 255}},  // more than 1 darkens fully
        {white, 0, {255, 255, 255, 255}},
        {white, 1.0, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        bg.SetBackground(c.picture);
        bg.DrawBackground(*screen, c.dim);
        EXPECT_EQ(screen->At(10, 10), c.want) << c.dim;
        EXPECT_EQ(screen->At(63, 47), c.want) << c.dim;
    }
    bg.SetBackground(white);
    bg.DrawBackground(*screen, 0.5);
    auto half = screen->At(30, 30);
    EXPECT_NEAR(half.r, 128, 2);

    // A dim overlay of 0 or less leaves the pixels unchanged. A dim of 0.25 takes off about 255 ×
    // 0.25 ≈ 63.
    bg.DrawBackground(*screen, 0);
    bg.DrawDimOverlay(*screen, 0);
    bg.DrawDimOverlay(*screen, -1);
    EXPECT_EQ(screen->At(5, 5), (Color{255, 255, 255, 255}));
    bg.DrawDimOverlay(*screen, 0.25);
    EXPECT_NEAR(screen->At(5, 5).r, 255 - 63, 2);
}

// Setting the same picture pointer again keeps cachedBG; a different picture clears it.
TEST(Background, SetBackgroundDropsTheScaledCopyOnlyForANewPicture) {
    Backgrounds bg;
    auto a = solid(8, 8, {1, 2, 3, 255}), b = solid(8, 8, {4, 5, 6, 255});
    bg.SetBackground(a);
    bg.cachedBG = bg.ensureScaledBG(a, 16, 16);
    ASSERT_TRUE(bg.cachedBG);
    bg.SetBackground(a);
    EXPECT_TRUE(bg.cachedBG);
    bg.SetBackground(b);
    EXPECT_FALSE(bg.cachedBG);
    EXPECT_EQ(bg.background, b);
}

// On a resize, the three screen-sized overlays are remade at the new size and both borders are
// drawn white again. The select rectangle, the judgement bar and the hit effect keep their mark. A
// call with the same size changes nothing.
TEST(ScreenBuffers, ResizeRemakesTheScreenSizedOnesOnly) {
    Backgrounds bg;
    bg.ensureScreenBuffers(1280, 720);
    struct Sized {
        const platform::Image* img;
        int w, h;
    };
    // The borders, rectangles and hit effect have fixed sizes whatever the screen is; only the
    // first three overlays follow it.
    for (auto [img, w, h] : {Sized{&bg.dimOverlay, 1280, 720}, {&bg.bloomOverlay, 1280, 720},
                             {&bg.failOverlay, 1280, 720}, {&bg.borderH, 512, 2}, {&bg.borderV, 2, 512},
                             {&bg.selectRect, 400, 32}, {&bg.judgementBarRect, 300, 40}, {&bg.hitEffectImage, 1, 1}}) {
        ASSERT_TRUE(*img);
        EXPECT_EQ(img->Width(), w);
        EXPECT_EQ(img->Height(), h);
    }
    EXPECT_EQ(bg.borderH.At(100, 1), (Color{255, 255, 255, 200}));
    EXPECT_EQ(bg.borderV.At(1, 300), (Color{255, 255, 255, 200}));
    EXPECT_EQ(bg.selectRect.At(10, 10), (Color{80, 80, 80, 200}));
    EXPECT_EQ(bg.judgementBarRect.At(10, 10), (Color{20, 20, 20, 200}));
    EXPECT_EQ(bg.hitEffectImage.At(0, 0), (Color{255, 255, 255, 255}));

    // Mark every buffer; what is remade loses its mark.
    const Color mark{9, 9, 9, 9};
    platform::Image* all[] = {&bg.dimOverlay, &bg.bloomOverlay, &bg.failOverlay, &bg.borderH,
                              &bg.borderV,   &bg.selectRect,   &bg.judgementBarRect, &bg.hitEffectImage};
    for (auto* img : all) img->Fill(mark);
    bg.ensureScreenBuffers(1280, 720);  // same size: nothing is remade
    for (auto* img : all) EXPECT_EQ(img->At(0, 0), mark);

    bg.ensureScreenBuffers(1024, 768);
    EXPECT_EQ(bg.lastScreenW, 1024);
    EXPECT_EQ(bg.lastScreenH, 768);
    for (auto* img : {&bg.dimOverlay, &bg.bloomOverlay, &bg.failOverlay}) {
        EXPECT_EQ(img->Width(), 1024);
        EXPECT_EQ(img->Height(), 768);
        EXPECT_NE(img->At(0, 0), mark);
    }
    EXPECT_EQ(bg.borderH.At(0, 0), (Color{255, 255, 255, 200}));
    EXPECT_EQ(bg.borderV.At(0, 0), (Color{255, 255, 255, 200}));
    for (auto* img : {&bg.selectRect, &bg.judgementBarRect, &bg.hitEffectImage}) EXPECT_EQ(img->At(0, 0), mark);
}

}  // namespace
}  // namespace qv::game

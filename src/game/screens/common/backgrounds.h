#pragma once
// Backgrounds and screen buffers: the full-screen picture behind every screen
// (the menu wallpaper or the beatmap's background), kept scaled to the screen
// so it is scaled only when the picture or the screen size changes; the
// darkening overlay; and the screen-sized and small images screens draw with.
#include "platform/image.h"

namespace qv::game {

// How a picture is placed to cover a screen: scaled by `scale` in both
// directions and moved by (dx, dy), centred, the overflow cropped.
struct CoverFit {
    double scale = 1, dx = 0, dy = 0;
};
CoverFit CoverTransform(int srcW, int srcH, int screenW, int screenH);

struct Backgrounds {
    platform::ImagePtr background;  // the current picture, unscaled (may be none)
    platform::ImagePtr cachedBG;
    int cachedBGW = 0, cachedBGH = 0;
    platform::ImagePtr lastBGSrc;

    platform::ImagePtr menuWallpaper;  // chosen at start-up
    platform::ImagePtr cachedMenuWall;
    int cachedMenuW = 0, cachedMenuH = 0;
    platform::ImagePtr lastMenuWallSrc;

    platform::Image dimOverlay;     // screen size; every full-screen darkening
    platform::Image bloomOverlay;   // screen size; the kiai flash
    platform::Image failOverlay;    // screen size; the fail effect
    platform::Image borderH;        // 512 x 2, white at alpha 200
    platform::Image borderV;        // 2 x 512, white at alpha 200
    platform::Image selectRect;     // 400 x 32, (80, 80, 80) at alpha 200
    platform::Image judgementBarRect;  // 300 x 40, (20, 20, 20) at alpha 200
    platform::Image hitEffectImage;    // 1 x 1, opaque white
    int lastScreenW = 0, lastScreenH = 0;

    // Makes img the background when it is another picture, dropping the
    // scaled copy of the old one.
    void SetBackground(platform::ImagePtr img);
    // The background covering the screen (or plain (20, 20, 20) without
    // one), then darkened by dim (0..1; more counts as 1).
    void DrawBackground(platform::Image& screen, double dim);
    // Darkens the whole screen by amount (0..1); nothing at 0 or less.
    void DrawDimOverlay(platform::Image& screen, double amount);
    // The cover-scaled copy of src for a w x h screen, made when the source
    // or the size changed; null for no source.
    platform::ImagePtr ensureScaledBG(const platform::ImagePtr& src, int w, int h);
    platform::ImagePtr ensureScaledMenuWall(int w, int h);
    // Keeps the screen-sized buffers at the screen's size and makes the
    // fixed-size ones once. Called at the start of every frame.
    void ensureScreenBuffers(int w, int h);

    // The menu wallpaper, cover-scaled to the screen, as the background (the
    // menus and the opening screen start their frames with this).
    void useMenuWallpaper(int w, int h);

private:
    void fillDim(platform::Image& screen, double amount);
};

}  // namespace qv::game

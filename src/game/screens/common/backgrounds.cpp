/*
 * Keeps the background picture cover-scaled to the screen and reuses the scaled copy until the
 * source pointer or the screen size changes. The current background and the menu wallpaper each
 * have a separate cache. useMenuWallpaper installs the scaled wallpaper as the background, and
 * DrawBackground then passes it through the background cache, where it already has the screen's
 * size. All darkening reuses one screen-sized overlay, refilled with black at the wanted alpha.
 * ensureScreenBuffers remakes the screen-sized images when the size changes and makes the
 * fixed-size ones once.
 */
#include "game/screens/common/backgrounds.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/draw.h"

namespace qv::game {
namespace {

platform::Image makeImage(int w, int h) {
    // Sizes below 1 are raised to 1. A failed creation yields an empty image, so a later emptiness
    // check remakes it.
    auto img = platform::Image::Create(std::max(1, w), std::max(1, h));
    return img ? std::move(*img) : platform::Image{};
}

platform::Image makeFilled(int w, int h, platform::Color c) {
    platform::Image img = makeImage(w, h);
    img.Fill(c);
    return img;
}

// Capped at 1 from above. For example, 0.5 gives 127 (127.5 truncated) and 2.0 gives 255. Both
// callers pass only positive amounts.
std::uint8_t alphaOf(double amount) { return std::uint8_t(int(std::min(amount, 1.0) * 255)); }

// The shared body of ensureScaledBG and ensureScaledMenuWall.
platform::ImagePtr ensureScaled(const platform::ImagePtr& src, int w, int h, platform::ImagePtr& cached, int& cachedW,
                                int& cachedH, platform::ImagePtr& lastSrc) {
    if (!src || !*src) return nullptr;
    // Rebuilds when there is no copy yet, when the source is another image (compared by pointer,
    // not by pixels), or when the size changed.
    if (!cached || src != lastSrc || w != cachedW || h != cachedH) {
        auto img = platform::Image::Create(std::max(1, w), std::max(1, h));
        if (!img) return nullptr;
        CoverFit fit = CoverTransform(src->Width(), src->Height(), w, h);
        platform::DrawImageOptions op;
        op.geo.Scale(fit.scale, fit.scale);
        op.geo.Translate(fit.dx, fit.dy);
        op.filter = platform::Filter::Linear;
        // Copy blend replaces the new image's pixels instead of mixing the scaled picture into
        // them.
        op.blend = platform::Blend::Copy;
        img->DrawImage(*src, op);
        cached = std::make_shared<platform::Image>(std::move(*img));
        cachedW = w;
        cachedH = h;
        lastSrc = src;
    }
    return cached;
}

}  // namespace

CoverFit CoverTransform(int srcW, int srcH, int screenW, int screenH) {
    if (srcW <= 0 || srcH <= 0) return {};
    double s = std::max(double(screenW) / srcW, double(screenH) / srcH);
    // Example: a 1920x1080 picture on a 1280x1024 screen gives s = max(0.667, 0.948) = 0.948. The
    // picture is drawn about 1820x1024 with dx = -270 and dy = 0, so the sides are cropped
    // equally.
    return {s, (screenW - srcW * s) / 2, (screenH - srcH * s) / 2};
}

void Backgrounds::SetBackground(platform::ImagePtr img) {
    // The same pointer keeps the cached copy. Resetting cachedBG forces a rescale on the next
    // draw, even when lastBGSrc still matches.
    if (img == background) return;
    background = std::move(img);
    cachedBG.reset();
}

platform::ImagePtr Backgrounds::ensureScaledBG(const platform::ImagePtr& src, int w, int h) {
    return ensureScaled(src, w, h, cachedBG, cachedBGW, cachedBGH, lastBGSrc);
}

platform::ImagePtr Backgrounds::ensureScaledMenuWall(int w, int h) {
    return ensureScaled(menuWallpaper, w, h, cachedMenuWall, cachedMenuW, cachedMenuH, lastMenuWallSrc);
}

void Backgrounds::useMenuWallpaper(int w, int h) {
    // Without a wallpaper, or when scaling fails, the current background stays.
    if (auto wall = ensureScaledMenuWall(w, h)) SetBackground(wall);
}

void Backgrounds::DrawBackground(platform::Image& screen, double dim) {
    const int w = screen.Width(), h = screen.Height();
    // A missing background or a failed scale falls through to the plain dark fill. A scaled copy
    // already covers the screen, so it is drawn without moving it.
    platform::ImagePtr scaled = background ? ensureScaledBG(background, w, h) : nullptr;
    if (scaled) {
        platform::DrawImageOptions op;
        screen.DrawImage(*scaled, op);
    } else {
        screen.Fill({20, 20, 20, 255});
    }
    if (dim > 0) fillDim(screen, dim);
}

void Backgrounds::DrawDimOverlay(platform::Image& screen, double amount) {
    if (amount <= 0) return;
    fillDim(screen, amount);
}

void Backgrounds::fillDim(platform::Image& screen, double amount) {
    // Remade whenever its size differs from the screen's, so darkening works even before
    // ensureScreenBuffers has run.
    if (!dimOverlay || dimOverlay.Width() != screen.Width() || dimOverlay.Height() != screen.Height())
        dimOverlay = makeImage(screen.Width(), screen.Height());
    dimOverlay.Fill({0, 0, 0, alphaOf(amount)});
    screen.DrawImage(dimOverlay, platform::DrawImageOptions{});
}

void Backgrounds::ensureScreenBuffers(int w, int h) {
    // Only a missing overlay or a size change remakes the screen-sized images, and the two
    // 512-long borders with them. The small rectangles below are made only while they are empty.
    if (!dimOverlay || w != lastScreenW || h != lastScreenH) {
        lastScreenW = w;
        lastScreenH = h;
        dimOverlay = makeImage(w, h);
        if (!bloomOverlay || bloomOverlay.Width() != w || bloomOverlay.Height() != h) bloomOverlay = makeImage(w, h);
        borderH = makeFilled(512, 2, {255, 255, 255, 200});
        borderV = makeFilled(2, 512, {255, 255, 255, 200});
        failOverlay = makeImage(w, h);
    }
    if (!selectRect) selectRect = makeFilled(400, 32, {80, 80, 80, 200});
    if (!judgementBarRect) judgementBarRect = makeFilled(300, 40, {20, 20, 20, 200});
    if (!hitEffectImage) hitEffectImage = makeFilled(1, 1, {255, 255, 255, 255});
}

}  // namespace qv::game

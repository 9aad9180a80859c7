#pragma once
// The interface images, decoded once at start-up by LoadAssets and shared
// read-only afterwards (main thread only, like every drawable image).
#include <cstddef>
#include <random>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/image.h"

namespace qv::assets {

// The nine pieces of one stretchable box, in this order.
struct NineSlice {
    platform::ImagePtr TopLeft, Top, TopRight;
    platform::ImagePtr Left, Center, Right;
    platform::ImagePtr BottomLeft, Bottom, BottomRight;
};

extern platform::ImagePtr HitmarkerImage;
extern platform::ImagePtr IconImage;
extern platform::ImagePtr CursorImage;      // cursor mode 0
extern platform::ImagePtr LaneCursorImage;  // cursor mode 1 (a second copy)
extern platform::ImagePtr MenuWallpaper;  // null without wallpapers
extern NineSlice ButtonSlices;

// Decodes an embedded image; a failure logs "failed to open %s: %v" or
// "failed to decode %s: %v" and ends the program.
platform::ImagePtr loadImage(std::string_view name);
// loadImage's work with the failure reported instead.
Result<platform::ImagePtr> tryLoadImage(std::string_view name);

// Decodes every image and picks the menu wallpaper. Failures end the
// program, except that a missing wallpaper set is logged and tolerated.
// Of the wallpapers only the one picked is decoded here.
void LoadAssets();

// Every embedded wallpaper, decoded, in name order (the ones LoadAssets
// left are decoded at the first call). Main thread only.
const std::vector<platform::ImagePtr>& Wallpapers();

// The wallpaper index for this run: uniform over 0..count-1.
std::size_t PickWallpaperIndex(std::size_t count, std::mt19937_64& rng);

}  // namespace qv::assets

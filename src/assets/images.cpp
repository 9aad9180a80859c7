#include "assets/images.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "assets/embedded.h"
#include "core/log.h"

namespace qv::assets {

platform::ImagePtr HitmarkerImage;
platform::ImagePtr IconImage;
platform::ImagePtr CursorImage;
platform::ImagePtr LaneCursorImage;
std::vector<platform::ImagePtr> Wallpapers;
platform::ImagePtr MenuWallpaper;
NineSlice ButtonSlices;

namespace {

[[noreturn]] void fatal(const std::string& line) {
    LogLine(line);
    std::exit(1);
}

// Seeded from the clock at first use, so each start can show another wallpaper.
std::mt19937_64& processRng() {
    static std::mt19937_64 rng(std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
    return rng;
}

}  // namespace

Result<platform::ImagePtr> tryLoadImage(std::string_view name) {
    auto bytes = OpenAsset(name);
    if (!bytes) return Fail("failed to open {}: {}", name, bytes.error().what());
    auto img = platform::Image::Decode(*bytes);
    if (!img) return Fail("failed to decode {}: {}", name, img.error().what());
    return std::make_shared<platform::Image>(std::move(*img));
}

platform::ImagePtr loadImage(std::string_view name) {
    auto img = tryLoadImage(name);
    if (!img) fatal(img.error().what());
    return *img;
}

std::size_t PickWallpaperIndex(std::size_t count, std::mt19937_64& rng) {
    if (count == 0) return 0;
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}

void LoadAssets() {
    HitmarkerImage = loadImage("hitmarker.png");
    IconImage = loadImage("quorvel_icon_full.png");
    CursorImage = loadImage("cursor.png");
    LaneCursorImage = loadImage("cursor.png");

    auto names = GlobAssets("wallpaper*.png");
    if (!names) fatal("failed to glob wallpapers: " + names.error().what());
    Wallpapers.clear();
    if (names->empty()) {
        LogLine("assets: no wallpapers matched wallpaper*.png");
    } else {
        for (const auto& n : *names) Wallpapers.push_back(loadImage(n));
    }
    MenuWallpaper = Wallpapers.empty() ? nullptr : Wallpapers[PickWallpaperIndex(Wallpapers.size(), processRng())];

    ButtonSlices.TopLeft = loadImage("btn/tl.png");
    ButtonSlices.Top = loadImage("btn/t.png");
    ButtonSlices.TopRight = loadImage("btn/tr.png");
    ButtonSlices.Left = loadImage("btn/l.png");
    ButtonSlices.Center = loadImage("btn/c.png");
    ButtonSlices.Right = loadImage("btn/r.png");
    ButtonSlices.BottomLeft = loadImage("btn/bl.png");
    ButtonSlices.Bottom = loadImage("btn/b.png");
    ButtonSlices.BottomRight = loadImage("btn/br.png");
}

}  // namespace qv::assets

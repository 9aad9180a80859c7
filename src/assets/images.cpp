/*
 * Decodes the embedded interface images into the global image pointers. LoadAssets lists the
 * wallpapers and picks one with a clock-seeded generator. A helper thread decodes that wallpaper
 * and the fixed images to pixels while the window is prepared. The calling thread then turns each
 * bitmap into an image, in the order the names were queued. Wallpapers fills the other wallpaper
 * slots on demand. Every failure except an empty wallpaper list logs one line and exits with
 * status 1.
 */
#include "assets/images.h"

#include <chrono>
#include <future>
#include <cstdlib>
#include <string>

#include "assets/embedded.h"
#include "core/log.h"
#include "platform/window.h"

namespace qv::assets {

platform::ImagePtr HitmarkerImage;
platform::ImagePtr IconImage;
platform::ImagePtr CursorImage;
platform::ImagePtr LaneCursorImage;
platform::ImagePtr MenuWallpaper;
NineSlice ButtonSlices;

namespace {

[[noreturn]] void fatal(const std::string& line) {
    LogLine(line);
    std::exit(1);
}

// Seeded from the clock at first use, so each start can show another wallpaper.
std::mt19937_64& processRng() {
    // Made once per process; later calls in the same run draw the next numbers of one sequence.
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
    // With no wallpapers the index is 0, which LoadAssets uses only after checking that the list
    // is not empty.
    if (count == 0) return 0;
    // Both bounds are inclusive: a count of 3 yields 0, 1 or 2.
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}

namespace {

// The pixels of one embedded image, or the line that ends the program.
struct Decoded {
    std::string name;
    Result<platform::Bitmap> pixels;
};

// Runs on the helper thread, so it only opens and decodes to pixels; failures travel back as
// values instead of ending the program from that thread.
Decoded decodePixels(std::string name) {
    auto bytes = OpenAsset(name);
    if (!bytes) return {name, Fail("failed to open {}: {}", name, bytes.error().what())};
    auto bmp = platform::DecodeImage(*bytes);
    if (!bmp) return {name, Fail("failed to decode {}: {}", name, bmp.error().what())};
    return {std::move(name), std::move(*bmp)};
}

platform::ImagePtr upload(const Decoded& d) {
    // Failures from the helper thread surface here, on the calling thread, in queue order.
    if (!d.pixels) fatal(d.pixels.error().what());
    auto img = platform::Image::FromBitmap(*d.pixels);
    if (!img) fatal(fmt::format("failed to decode {}: {}", d.name, img.error().what()));
    return std::make_shared<platform::Image>(std::move(*img));
}

std::vector<std::string> gWallpaperNames;
std::vector<platform::ImagePtr> gWallpapers;

}  // namespace

void LoadAssets() {
    auto names = GlobAssets("wallpaper*.png");
    if (!names) fatal("failed to glob wallpapers: " + names.error().what());
    gWallpaperNames = *names;
    // One slot per name, null until decoded; Wallpapers treats null as not yet decoded.
    gWallpapers.assign(names->size(), nullptr);
    if (names->empty()) LogLine("assets: no wallpapers matched wallpaper*.png");
    const std::size_t pick = PickWallpaperIndex(names->size(), processRng());

    // Only the wallpaper this run shows is decoded now; the others wait
    // for Wallpapers(). The pixels are decoded on a helper thread while
    // this one brings up the window and its renderer.
    std::vector<std::string> wanted = {"hitmarker.png", "quorvel_icon_full.png", "cursor.png"};
    if (!names->empty()) wanted.push_back((*names)[pick]);
    for (const char* piece : {"tl", "t", "tr", "l", "c", "r", "bl", "b", "br"})
        wanted.push_back(fmt::format("btn/{}.png", piece));
    // The name list is captured by copy, so the task owns its own list.
    auto decoding = std::async(std::launch::async, [wanted] {
        std::vector<Decoded> out;
        for (const auto& n : wanted) out.push_back(decodePixels(n));
        return out;
    });
    platform::PrepareWindow();
    // Blocks until every queued image is decoded; get also rethrows anything the task threw.
    std::vector<Decoded> decoded = decoding.get();

    // The index walks decoded in the order of wanted: three fixed images, then the wallpaper when
    // there is one, then the nine button pieces.
    std::size_t i = 0;
    HitmarkerImage = upload(decoded[i++]);
    IconImage = upload(decoded[i++]);
    CursorImage = upload(decoded[i]);
    // A second image of the same pixels: the two cursor modes never share one.
    LaneCursorImage = upload(decoded[i++]);
    if (!names->empty()) gWallpapers[pick] = upload(decoded[i++]);
    MenuWallpaper = names->empty() ? nullptr : gWallpapers[pick];

    for (platform::ImagePtr* slot :
         {&ButtonSlices.TopLeft, &ButtonSlices.Top, &ButtonSlices.TopRight, &ButtonSlices.Left, &ButtonSlices.Center,
          &ButtonSlices.Right, &ButtonSlices.BottomLeft, &ButtonSlices.Bottom, &ButtonSlices.BottomRight})
        *slot = upload(decoded[i++]);
}

const std::vector<platform::ImagePtr>& Wallpapers() {
    for (std::size_t i = 0; i < gWallpapers.size(); ++i)
        if (!gWallpapers[i]) gWallpapers[i] = loadImage(gWallpaperNames[i]);
    return gWallpapers;
}

}  // namespace qv::assets

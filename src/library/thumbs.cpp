/*
 * Turns background image files and cached PNG blobs into bitmaps, and scales bitmaps to thumbnail
 * sizes. File bytes are checked for a PNG or JPEG signature before the platform decoder sees them,
 * and the file loaders turn any failure into an empty optional. The DB methods convert between
 * bitmaps and the PNG bytes stored under a content hash.
 */
#include "library/thumbs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "beatmap/beatmap.h"
#include "core/atomic_file.h"
#include "library/cache.h"

namespace qv::library {
namespace {

bool isPngOrJpeg(std::string_view b) {
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    // Checks the leading signature only: the 8-byte PNG header, or the three bytes that begin a
    // JPEG.
    return b.starts_with(kPng) || (b.size() >= 3 && b[0] == '\xFF' && b[1] == '\xD8' && b[2] == '\xFF');
}

std::optional<platform::Bitmap> decodePngOrJpeg(std::string_view bytes, const std::string& path) {
    if (!isPngOrJpeg(bytes)) return std::nullopt;
    auto bmp = platform::DecodeImageNamed(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), path);
    // A decode that yields an empty bitmap counts as a failure too.
    if (!bmp || bmp->Empty()) return std::nullopt;
    return std::move(*bmp);
}

std::optional<platform::Bitmap> scaleTo(const platform::Bitmap& img, int w, int h) {
    // Clamping keeps extreme aspect ratios valid. Example: 4000×1 into 512×288 gives s = 0.128, so
    // the height rounds to 0 and is raised to 1.
    auto out = platform::ScaleBitmap(img, std::max(w, 1), std::max(h, 1));
    if (!out) return std::nullopt;
    return std::move(*out);
}

}  // namespace

std::optional<platform::Bitmap> LoadImageFile(const std::string& path) {
    // Only a regular file: a FIFO named like the background would block.
    auto bytes = ReadRegularFile(path);
    if (!bytes) return std::nullopt;
    return decodePngOrJpeg(*bytes, path);
}

std::optional<platform::Bitmap> loadBeatmapBackground(const std::string& path) {
    auto meta = beatmap::ParseOSUMetadata(path);
    if (!meta || meta->BackgroundPath.empty()) return std::nullopt;
    // BackgroundPath is resolved against the folder holding the .osu file; a parse failure or an
    // empty name gives nothing.
    return LoadImageFile((std::filesystem::path(path).parent_path() / meta->BackgroundPath).string());
}

std::optional<platform::Bitmap> MakeThumbnail(const platform::Bitmap* img, int maxW, int maxH) {
    if (!img || img->Empty()) return std::nullopt;
    // Example: 1000×1000 into 512×288 gives s = min(0.512, 0.288) = 0.288, so the result is
    // 288×288.
    double s = std::min(double(maxW) / img->width, double(maxH) / img->height);
    // floor(x + 0.5) rounds halves up, as the stored sizes always have.
    int w = static_cast<int>(std::floor(img->width * s + 0.5));
    int h = static_cast<int>(std::floor(img->height * s + 0.5));
    return scaleTo(*img, w, h);
}

std::optional<platform::Bitmap> LoaderThumbnail(const platform::Bitmap& img) {
    if (img.Empty()) return std::nullopt;
    double s = std::min(double(kLoaderThumbW) / img.width, double(kLoaderThumbH) / img.height);
    // Truncates instead of rounding. Example: 800×600 gives s = min(0.5, 0.375) = 0.375, so
    // 300×225. 200×100 gives s = 2, so it is enlarged to 400×200.
    return scaleTo(img, static_cast<int>(img.width * s), static_cast<int>(img.height * s));
}

Result<> DB::PutThumb(std::string_view hash, const platform::Bitmap* img) {
    // A null image is an error here, whereas the loaders above return nothing.
    if (!img) return Fail("nil image");
    auto png = platform::EncodePNG(*img);
    if (!png) return Fail(png.error());
    return PutThumbPNG(hash, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

Result<std::optional<platform::Bitmap>> DB::GetThumb(std::string_view hash) {
    auto raw = GetThumbPNG(hash);
    if (!raw) return Fail(raw.error());
    // Three outcomes: a lookup error, an empty optional when no thumbnail is stored for the hash,
    // or the decoded bitmap.
    if (!*raw) return std::optional<platform::Bitmap>();
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    // The signature is checked first, so stored bytes in any other format are reported instead of
    // being handed to a general decoder.
    if (!(*raw)->starts_with(kPng)) return Fail("png: invalid format: not a PNG file");
    auto bmp = platform::DecodeImage(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>((*raw)->data()), (*raw)->size()));
    if (!bmp) return Fail(bmp.error());
    return std::optional<platform::Bitmap>(std::move(*bmp));
}

}  // namespace qv::library

#pragma once
// Thumbnails of set backgrounds: loading a difficulty's background, scaling
// it to fit a box, and the PNG form kept in the cache's "thumbs" database.
// Everything here works on CPU bitmaps, so it runs on background tasks.
#include <optional>
#include <string>

#include "platform/image.h"

namespace qv::library {

// The background named by the difficulty's metadata, decoded from (folder of
// path)/BackgroundPath. Only PNG and JPEG files are read; any failure gives
// nothing.
std::optional<platform::Bitmap> loadBeatmapBackground(const std::string& path);

// Decodes a PNG or JPEG file (other formats are refused); nothing on any error.
std::optional<platform::Bitmap> LoadImageFile(const std::string& path);

// Fits img into maxW × maxH keeping its aspect: s = min(maxW/w, maxH/h),
// round(w·s) × round(h·s) with halves rounded up, each at least 1. Nothing for
// no image or a zero size.
std::optional<platform::Bitmap> MakeThumbnail(const platform::Bitmap* img, int maxW, int maxH);

// The song-select loader's variant: fits into 400 × 225 with the sizes
// truncated (each at least 1); small images are enlarged.
std::optional<platform::Bitmap> LoaderThumbnail(const platform::Bitmap& img);

inline constexpr int kLoaderThumbW = 400;
inline constexpr int kLoaderThumbH = 225;
inline constexpr int kStoredThumbW = 512;
inline constexpr int kStoredThumbH = 288;

}  // namespace qv::library

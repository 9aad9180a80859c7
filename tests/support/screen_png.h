#pragma once
// Saves a rendered screen as a PNG for people to look at, and prints its path.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/image.h"

namespace qv::testing {

inline bool SaveScreenPNG(const platform::Image& img, const std::filesystem::path& path) {
    auto bmp = img.ReadPixels();
    if (!bmp) return false;
    // The screen is opaque; drop what alpha blending left in the alpha channel.
    for (std::size_t i = 3; i < bmp->rgba.size(); i += 4) bmp->rgba[i] = 255;
    auto png = platform::EncodePNG(*bmp);
    if (!png) return false;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    std::printf("%s\n", path.c_str());
    return bool(f);
}

}  // namespace qv::testing

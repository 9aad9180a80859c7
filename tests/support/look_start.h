#pragma once
// The start every look program shares: OUTDIR from the command line (the
// usage printed otherwise), the dummy video driver when there is no display,
// the folder made, the game's fonts and images loaded.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "assets/fonts.h"
#include "assets/images.h"

namespace qv::testing {

// The output folder as an absolute path, or nothing after printing usage.
inline std::optional<std::filesystem::path> StartLook(int argc, char** argv, const char* usage) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return std::nullopt;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    assets::Init();
    assets::LoadAssets();
    return out;
}

}  // namespace qv::testing

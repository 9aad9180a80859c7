// quorvel-tool discover DIR [--no-cache]: the sorted difficulty list of a
// library folder, as the game would discover it (same cache file).
#include <cstdio>
#include <string>

#include "command.h"
#include "library/discovery.h"
#include "library/offsets.h"

namespace qv::tool {
namespace {

int runDiscover(std::span<char*> args) {
    std::string dir;
    bool noCache = false;
    for (char* a : args) {
        std::string_view s = a;
        if (s == "--no-cache") {
            noCache = true;
        } else if (dir.empty() && !s.starts_with("--")) {
            dir = s;
        } else {
            std::fprintf(stderr, "usage: quorvel-tool discover DIR [--no-cache]\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: quorvel-tool discover DIR [--no-cache]\n");
        return 2;
    }
    // Offsets come from offsets.json in the working directory, as in the game.
    if (auto r = offsets::Load(); !r) {
        std::fprintf(stderr, "failed to load offsets: %s\n", r.error().what().c_str());
        return 1;
    }
    auto infos = noCache ? library::discoverNoCache(dir) : library::DiscoverBeatmaps(dir);
    if (!infos) {
        std::fprintf(stderr, "discover: %s\n", infos.error().what().c_str());
        return 1;
    }
    std::string out = library::BeatmapInfosJSON(*infos);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

const ToolCommandRegistrar discoverCmd({"discover", "discover DIR [--no-cache]",
                                        "list the difficulties of a library folder as JSON", runDiscover});

}  // namespace
}  // namespace qv::tool

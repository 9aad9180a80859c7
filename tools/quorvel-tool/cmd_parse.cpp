// quorvel-tool parse FILE.osu: the whole beatmap model as JSON.
#include <cstdio>
#include <string>
#include <string_view>

#include "beatmap/beatmap.h"
#include "beatmap/beatmap_json.h"
#include "command.h"

namespace qv::tool {
namespace {

// "--compact" may appear anywhere and any number of times, and every other argument counts as a
// path. Exactly one path must be given, or the usage is printed and the exit code is 2.
int runParse(std::span<char*> args) {
    int indent = 2;
    const char* path = nullptr;
    int positional = 0;
    for (char* a : args) {
        if (std::string_view(a) == "--compact") {
            // An indent of 0 replaces the default of 2 passed to BeatmapToJSON.
            indent = 0;
        } else {
            path = a;
            ++positional;
        }
    }
    if (positional != 1) {
        std::fprintf(stderr, "usage: quorvel-tool parse [--compact] FILE.osu\n");
        return 2;
    }
    auto bm = beatmap::ParseOSU(path);
    if (!bm) {
        std::fprintf(stderr, "quorvel-tool parse: %s\n", bm.error().what().c_str());
        return 1;
    }
    std::string out = beatmap::BeatmapToJSON(*bm, indent);
    // The newline is appended before a single fwrite, so the JSON and its line end go out in one
    // write.
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

const ToolCommandRegistrar reg({"parse", "parse [--compact] FILE.osu", "print the parsed beatmap as JSON", runParse});

}  // namespace
}  // namespace qv::tool

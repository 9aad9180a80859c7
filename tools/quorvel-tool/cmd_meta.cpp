// quorvel-tool meta FILE.osu: the quick metadata scan as JSON.
#include <cstdio>
#include <string>
#include <string_view>

#include "beatmap/beatmap.h"
#include "beatmap/beatmap_json.h"
#include "command.h"

namespace qv::tool {
namespace {

// Exit codes follow the other commands: 2 for a wrong argument count, 1 when ParseOSUMetadata
// fails, and 0 after printing.
int runMeta(std::span<char*> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: quorvel-tool meta FILE.osu\n");
        return 2;
    }
    auto m = beatmap::ParseOSUMetadata(args[0]);
    if (!m) {
        std::fprintf(stderr, "quorvel-tool meta: %s\n", m.error().what().c_str());
        return 1;
    }
    // The JSON goes to standard output as one line ending in a newline.
    std::printf("%s\n", beatmap::MetadataToJSON(*m).c_str());
    return 0;
}

const ToolCommandRegistrar reg({"meta", "meta FILE.osu", "print the beatmap's metadata as JSON", runMeta});

}  // namespace
}  // namespace qv::tool

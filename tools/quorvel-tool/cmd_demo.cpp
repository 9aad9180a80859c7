// quorvel-tool demo DIR: writes the built-in demo beatmap set into DIR (as
// a new player's first start does into beatmaps/) and prints where, as JSON.
#include <cstdio>
#include <string>

#include "assets/demo_set.h"
#include "command.h"
#include "core/json_writer.h"

namespace qv::tool {
namespace {

int runDemo(std::span<char*> args) {
    if (args.size() != 1 || std::string(args[0]).starts_with("--")) {
        std::fprintf(stderr, "usage: quorvel-tool demo DIR\n");
        return 2;
    }
    auto w = assets::WriteDemoSet(args[0]);
    if (!w) {
        std::fprintf(stderr, "quorvel-tool demo: %s\n", w.error().what().c_str());
        return 1;
    }
    JsonWriter j(2);
    j.BeginObject().Field("folder", w->folder).Key("files").BeginArray();
    for (const auto& f : w->files) j.String(f);
    j.EndArray().EndObject();
    std::printf("%s\n", j.str().c_str());
    return 0;
}

const ToolCommandRegistrar reg({"demo", "demo DIR", "write the built-in demo beatmap set into DIR", runDemo});

}  // namespace
}  // namespace qv::tool

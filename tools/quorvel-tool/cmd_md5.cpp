// quorvel-tool md5 FILE: the content hash that names a difficulty.
#include <cstdio>
#include <string>

#include "beatmap/beatmap.h"
#include "command.h"

namespace qv::tool {
namespace {

int runMD5(std::span<char*> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: quorvel-tool md5 FILE\n");
        return 2;
    }
    std::string h = beatmap::MD5FromPath(args[0]);
    if (h.empty()) {
        std::fprintf(stderr, "quorvel-tool md5: cannot read %s\n", args[0]);
        return 1;
    }
    std::printf("%s\n", h.c_str());
    return 0;
}

const ToolCommandRegistrar reg({"md5", "md5 FILE", "print the file's MD5 content hash", runMD5});

}  // namespace
}  // namespace qv::tool

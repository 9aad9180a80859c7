/*
 * Dispatches quorvel-tool's sub-commands. Static ToolCommandRegistrar objects in the command files
 * append their ToolCommand to a function-local registry during static initialisation. main then
 * looks the first argument up by name and hands the remaining arguments to that command's run
 * function. The registry is created on the first call to registry(), so it exists before any
 * registrar in another file calls RegisterCommand, whatever order the files are initialised in.
 * Help lists the commands sorted by name.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "core/version.h"

namespace qv::tool {
namespace {

std::vector<ToolCommand>& registry() {
    static std::vector<ToolCommand> cmds;
    return cmds;
}

void printHelp(FILE* out) {
    std::fprintf(out, "quorvel-tool %s: command-line companion of Quorvel\n\n", std::string(kVersionLabel).c_str());
    std::fprintf(out, "usage: quorvel-tool COMMAND [ARGS]\n\ncommands:\n");
    // Only the copy is sorted, so the registry itself keeps registration order.
    auto cmds = registry();
    std::sort(cmds.begin(), cmds.end(), [](auto& a, auto& b) { return a.name < b.name; });
    constexpr int kColumn = 40;
    for (auto& c : cmds) {
        // A long usage line gets its summary on the next line, under the column.
        if (c.usage.size() > kColumn)
            std::fprintf(out, "  %.*s\n  %-*s %.*s\n", int(c.usage.size()), c.usage.data(), kColumn, "",
                         int(c.summary.size()), c.summary.data());
        else
            std::fprintf(out, "  %-*.*s %.*s\n", kColumn, int(c.usage.size()), c.usage.data(),
                         int(c.summary.size()), c.summary.data());
    }
}

int runVersion(std::span<char*>) {
    std::printf("%s\n", std::string(kVersionLabel).c_str());
    return 0;
}

const ToolCommandRegistrar versionCmd({"version", "version", "print the version label", runVersion});

}  // namespace

void RegisterCommand(const ToolCommand& cmd) { registry().push_back(cmd); }

}  // namespace qv::tool

int main(int argc, char** argv) {
    using namespace qv::tool;
    if (argc < 2) {
        printHelp(stderr);
        return 2;
    }
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(stdout);
        return 0;
    }
    for (auto& c : registry()) {
        // The first command with a matching name wins, and its return value becomes the exit code.
        if (c.name == name) return c.run(std::span<char*>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "quorvel-tool: unknown command %s (try --help)\n", argv[1]);
    return 2;
}

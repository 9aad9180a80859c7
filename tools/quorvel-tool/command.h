#pragma once
// Sub-command registry of quorvel-tool. A command file defines one
// ToolCommand and registers it with a static ToolCommandRegistrar.
#include <span>
#include <string_view>

namespace qv::tool {

struct ToolCommand {
    std::string_view name;
    std::string_view usage;    // e.g. "parse FILE.osu"
    std::string_view summary;  // one line for --help
    // args excludes the program name and the command name.
    int (*run)(std::span<char*> args);
};

void RegisterCommand(const ToolCommand& cmd);

struct ToolCommandRegistrar {
    explicit ToolCommandRegistrar(const ToolCommand& cmd) { RegisterCommand(cmd); }
};

}  // namespace qv::tool

#pragma once
// The game's command line:
//
//   quorvel [--data-dir DIR] [FILE.osz...]
//   quorvel --help | --version
#include <optional>
#include <string>
#include <vector>

namespace qv::app {

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::optional<std::string> dataDir;  // --data-dir
    std::vector<std::string> files;      // archives to open, as given
    std::string error;                   // Action::Error: what was wrong
};

// "--" ends the options; a later word is a file even when it starts with "-".
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text --help prints.
std::string HelpText();
// The line --version prints.
std::string VersionText();

}  // namespace qv::app

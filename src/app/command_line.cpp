/*
 * Turns argv into a CommandLine value in one left-to-right pass. Words that are not options become
 * files. Known options set the action or the data folder. The first bad word returns at once with
 * action Error and its message. HelpText and VersionText are plain strings, and the caller picks
 * which one to print from the returned action.
 */
#include "app/command_line.h"

#include <string_view>

#include <fmt/format.h>

#include "core/version.h"

namespace qv::app {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    // fail records the message and returns a copy of cl, so each error path is a single return;
    // files and dataDir gathered before the error stay in that copy.
    auto fail = [&](std::string text) {
        cl.action = CommandLine::Action::Error;
        cl.error = std::move(text);
        return cl;
    };
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // A word is a file after "--", when it is empty, when it has no leading dash, or when it
        // is a lone "-"; for example "quorvel -- -x.osz" gives files ["-x.osz"].
        if (!options || a.empty() || a[0] != '-' || a == "-") {
            cl.files.emplace_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "-h" || a == "--help") {
            cl.action = CommandLine::Action::Help;
        } else if (a == "--version") {
            // Help beats Version in either order: both "--help --version" and "--version --help"
            // end with Help.
            if (cl.action != CommandLine::Action::Help) cl.action = CommandLine::Action::Version;
        } else if (a == "--data-dir" || a.starts_with("--data-dir=")) {
            std::string_view dir;
            if (a == "--data-dir") {
                // The separate form takes the next word as the folder even when it starts with a
                // dash; "--data-dir" as the last word is an error.
                if (i + 1 >= argc) return fail("--data-dir needs a folder");
                dir = argv[++i];
            } else {
                dir = a.substr(std::string_view("--data-dir=").size());
            }
            // Both forms reject an empty folder ("--data-dir=" or an empty next word), and a
            // second --data-dir fails even when it names the same folder.
            if (dir.empty()) return fail("--data-dir needs a folder");
            if (cl.dataDir) return fail("--data-dir given twice");
            cl.dataDir = std::string(dir);
        } else {
            return fail(fmt::format("unknown option {}", a));
        }
    }
    return cl;
}

std::string HelpText() {
    return "Usage: quorvel [--data-dir DIR] [FILE.osz...]\n"
           "\n"
           "A rhythm game on one lane for beatmaps in the osu! file format.\n"
           "\n"
           "  FILE.osz...      beatmap archives to add to the library. When the game is\n"
           "                   already running on the same files, they are handed to it\n"
           "                   and this start ends.\n"
           "  --data-dir DIR   keep everything in DIR (settings, beatmaps/, replays/,\n"
           "                   scores, skins/, crashes/): a portable game\n"
           "  --help           print this and end\n"
           "  --version        print the version and end\n"
           "\n"
           "Where the files live, without --data-dir: a folder started from that already\n"
           "holds config.json and beatmaps/ is used as it is. Otherwise the settings are\n"
           "in $XDG_CONFIG_HOME/quorvel (~/.config/quorvel) and everything else in\n"
           "$XDG_DATA_HOME/quorvel (~/.local/share/quorvel). The cache of beatmap\n"
           "details is in $XDG_CACHE_HOME/Quorvel (~/.cache/Quorvel).\n";
}

std::string VersionText() { return fmt::format("Quorvel {}\n", kVersionLabel); }

}  // namespace qv::app

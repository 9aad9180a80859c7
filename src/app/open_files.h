#pragma once
// Beatmap archives the game is asked to open from outside its window: named
// on its command line, or handed over by a later start of the program on
// the same data folder (platform/instance.h). Either way they go into the
// library the way a drop on the window does.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance.h"

namespace qv::app {

// The paths as full paths, relative ones taken from startDir.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files, const std::string& startDir);

struct Refusal {
    std::string path, why;
};
struct CheckedFiles {
    std::vector<std::string> archives;  // to import
    std::vector<Refusal> refused;
};
// What a path names is not trusted: only a full path of a regular file
// (links followed) whose name ends in .osz, in any case, is taken.
CheckedFiles CheckArchives(const std::vector<std::string>& paths);

// Hands the archives among paths to the game as drops, and names each
// refused one in a toast and the log. Returns the answer for a later start
// ("closing" once the game takes no more files).
std::string TakeFiles(std::vector<std::string> paths, bool raiseWindow);

struct Launch {
    // This process is the game on its data folder, listening for later
    // starts. Null after a hand-over, or when the folder could not be
    // claimed (the game then runs without hearing later starts).
    std::unique_ptr<platform::InstanceListener> listener;
    // Set when the files went to a game already running: end with it.
    std::optional<int> exitStatus;
};
// Becomes the game on dataDir, or hands files (full paths) to the one
// running there, printing what it did. A game that is closing is waited
// for (up to wait) and then replaced.
Launch ClaimOrHandOver(const std::string& dataDir, const std::vector<std::string>& files,
                       std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace qv::app

#pragma once
// The demo beatmap set built into the program (a song of our own, its
// background and three difficulties), written out as a set folder: into
// beatmaps/ on a new player's first start, or anywhere by the tool.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::assets {

inline constexpr std::string_view kDemoSetFolder = "Quorvel - First Light";

// The name a file of the built-in set has in the set folder:
// "demo/easy.osu" -> "Quorvel - First Light (Quorvel) [Easy].osu",
// "demo/audio.mp3" -> "audio.mp3".
std::string DemoFileName(std::string_view embeddedName);

struct DemoSetWritten {
    std::string folder;              // dir/kDemoSetFolder
    std::vector<std::string> files;  // the names inside it
};

// Writes the set into dir/kDemoSetFolder (dir is created with its parents).
// A new folder is filled beside its place under a name discovery skips and
// renamed into place, so a kill leaves no half set; when the folder is there
// already its files are replaced one by one, each atomically.
Result<DemoSetWritten> WriteDemoSet(const std::string& dir);

}  // namespace qv::assets

#pragma once
// Where the game keeps its files. Every file of the game but the settings
// and the cache is named relative to the working directory, so start-up
// decides on a data folder and makes it the working directory:
//
//   --data-dir DIR           DIR holds everything, config.json included
//                            (a portable game);
//   a folder with config.json and beatmaps/ where the game starts
//                            that folder, as before there was an installed
//                            game (no player loses a library);
//   otherwise                $XDG_DATA_HOME/quorvel (~/.local/share/quorvel)
//                            and the settings in $XDG_CONFIG_HOME/quorvel
//                            (~/.config/quorvel/config.json).
//
// The cache of beatmap details stays in the user's cache folder either way.
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::app {

struct Places {
    enum class Kind { Portable, Existing, Installed };
    Kind kind = Kind::Installed;
    std::string dataDir;     // a full path; the working directory once entered
    std::string configFile;  // a full path
};

// The user's base folders (platform/paths.h); empty when unknown.
struct UserDirs {
    std::string data, config;
};

// Decides where the files live. startDir is the full path of the folder the
// game was started from; only it is looked at (for config.json and beatmaps/).
// Fails without --data-dir when the user's folders are unknown.
Result<Places> ResolvePlaces(const std::optional<std::string>& dataDirArg, const std::string& startDir,
                             const UserDirs& user);

// Makes the folders that are missing (those of an installed game for this
// user alone, mode 0700), enters the data folder and points the settings at
// their file.
Result<> EnterPlaces(const Places& places);

}  // namespace qv::app

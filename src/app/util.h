#pragma once
// Start-up helpers: the folders and the first-run marker in the working
// directory.
#include <algorithm>
#include <ctime>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::app {

// dir/beatmaps, created with its parents when it does not exist. Any other
// trouble looking at it is left for discovery to report.
Result<std::string> EnsureBeatmapsFolder(const std::string& dir);
// The same for dir/skins.
Result<std::string> EnsureSkinsFolder(const std::string& dir);
// Both folders, beatmaps first; the first error.
Result<> EnsurePaths(const std::string& dir);

struct FirstRun {
    bool first = false;           // true on a first run, even when the marker could not be written
    std::optional<Error> error;  // writing the marker failed
};
// Marks dir/.first_run with the local time (RFC 3339) when it is not there yet.
FirstRun CheckFirstRunOrMark(const std::string& dir);

// A new player's library: on a first run whose marker was written, when
// beatmapsDir holds no .osu file at any depth, the demo set is written there
// (one log line: written, or why not). A player who deletes the set does not
// get it back: the next start is no first run. True when it was written.
bool WriteDemoSetOnFirstStart(const std::string& beatmapsDir, const FirstRun& firstRun);

// The local time in RFC 3339 form to the second ("2026-01-31T09:05:07+01:00", Z for UTC).
std::string RFC3339Local(std::time_t t);

inline double Clampf(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace qv::app

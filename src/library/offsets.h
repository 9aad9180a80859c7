#pragma once
// Per-set timing offsets: a process-wide table of millisecond shifts keyed by
// the set a difficulty belongs to, kept in "offsets.json" in the working
// directory. Every operation takes the table's lock, so the game thread and
// discovery's background task may call them at the same time.
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::offsets {

inline constexpr const char* kFileName = "offsets.json";

// The table key of a difficulty path: without a leading "beatmaps/", the text
// up to the first "/". Only "/" separates; a path without one is its own key.
std::string extractBeatmapSet(std::string_view path);

// What Load did with a file that was there but is no table of offsets.
struct LoadOutcome {
    std::string SetAsideAs;  // the name it was kept under; empty when the file was fine
};

// Merges "offsets.json" into the table. A missing file is no error; other open
// errors are returned. A file that does not decode (or is larger than any
// offsets file could be) is renamed aside as "offsets.json.corrupt-<UTC
// stamp>" with one log line, and the table is left as it was, so the game
// starts with no offsets instead of not at all; the caller tells the player.
Result<LoadOutcome> Load();

// Writes the whole table to "offsets.json" (atomically: a crash never leaves a
// truncated file that would stop the next start-up). The game saves through
// its writer thread instead (a snapshot and Encode), never on its own thread.
Result<> Save();

// The file's exact contents for a table: sorted keys, two-space indent,
// HTML-sensitive characters escaped, a final newline.
std::string Encode(const std::map<std::string, int>& table);

// The offset of the path's set: the exact key, else the first key equal to it
// ignoring letter case, else 0.
int Get(std::string_view path);

// Sets the offset of the path's set in memory; the caller saves.
void Set(std::string_view path, int ms);

// A copy of the table, and a way to empty it (tests, the console).
std::map<std::string, int> Snapshot();
void Clear();

}  // namespace qv::offsets

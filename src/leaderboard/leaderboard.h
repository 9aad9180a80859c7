#pragma once
// The local leaderboard: the best scores of each difficulty played on this
// machine, kept in "leaderboard.json" in the working directory. The file is
// rewritten whole (atomically) on every change.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "leaderboard/timestamp.h"

namespace qv::leaderboard {

inline constexpr const char* kFileName = "leaderboard.json";
// Entries kept per difficulty by the game.
inline constexpr int kKeepPerMap = 10;

struct Entry {
    std::string BeatmapID;  // the difficulty's .osu path
    std::string PlayerName;
    std::int64_t Score = 0;
    leaderboard::Timestamp Timestamp;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// Creates the file as "[]\n" (mode 0644) when it does not exist. When it
// exists, or its status cannot be read for another reason, does nothing.
Result<> EnsureFile(const std::string& path = kFileName);

// Adds one score and keeps the best `limit` of that difficulty (compared byte
// by byte, best first, ties in the order they were stored). The file then
// lists every other difficulty's entries in their order, followed by this
// one's. A file that cannot be read is an error and stays untouched; a file
// that does not decode is set aside as "<path>.corrupt-<UTC stamp>" and a new
// list is started, so neither the old scores nor the new one are lost.
Result<> AddEntry(const std::string& beatmapID, const std::string& playerName, std::int64_t score,
                  const Timestamp& timestamp, int limit, const std::string& path = kFileName);

// A missing file is an empty list; other open errors and content that is not
// a JSON array of entries are errors.
Result<std::vector<Entry>> loadAll(const std::string& path = kFileName);
// Writes the whole list (mode 0666 before the process mask when created).
Result<> saveAll(const std::vector<Entry>& entries, const std::string& path = kFileName);

// The exact file form: two-space indented array, keys in field order, a
// final newline. Fails only for a timestamp outside the years 0000..9999.
Result<std::string> Encode(const std::vector<Entry>& entries);
Result<std::vector<Entry>> Decode(std::string_view json);

}  // namespace qv::leaderboard

/*
 * Reads, validates and rewrites the leaderboard JSON file. Decode and decodeEntry turn text into
 * Entry records, and Encode writes them back in the fixed file form. load adds the file checks
 * that tell a file that cannot be read apart from one that does not decode. AddEntry joins these:
 * it loads the list, moves a file that does not decode aside through setAside, inserts the new
 * score, trims that difficulty to the limit and saves the whole list through WriteFileAtomic.
 * loadAll and saveAll are thin wrappers for callers that do not need to know which kind of failure
 * happened.
 */
#include "leaderboard/leaderboard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_writer.h"
#include "core/log.h"

namespace qv::leaderboard {

namespace {

using json = nlohmann::json;

// Field rules follow the usual JSON-to-record decoding: a missing key or a
// null leaves the zero value, a value of the wrong type is an error.
Result<Entry> decodeEntry(const json& j, std::size_t index) {
    // Keys it does not know are skipped, and a null array element decodes to a default Entry
    // rather than an error.
    Entry e;
    if (j.is_null()) return e;
    if (!j.is_object()) return Fail("entry {}: not an object", index);
    for (const auto& [key, v] : j.items()) {
        if (v.is_null()) continue;
        if (key == "beatmap_id" || key == "player_name") {
            if (!v.is_string()) return Fail("entry {}: {} is not a string", index, key);
            (key == "beatmap_id" ? e.BeatmapID : e.PlayerName) = v.get<std::string>();
        } else if (key == "score") {
            // nlohmann stores non-negative integers as unsigned, so both branches are needed. A
            // float such as 1.5, or an unsigned value above INT64_MAX such as 2^63, falls through
            // to the error.
            if (v.is_number_integer() && !v.is_number_unsigned()) {
                e.Score = v.get<std::int64_t>();
            } else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
                e.Score = std::int64_t(v.get<std::uint64_t>());
            } else {
                return Fail("entry {}: score is not an integer", index);
            }
        } else if (key == "timestamp") {
            if (!v.is_string()) return Fail("entry {}: timestamp is not a string", index);
            auto t = ParseTimestamp(v.get_ref<const std::string&>());
            if (!t) return Fail("entry {}: timestamp {} is not an RFC 3339 time", index, v.dump());
            e.Timestamp = *t;
        }
    }
    return e;
}

// Open means the bytes could not be read, and the file is left alone. Decode means the file was
// read, or was too large, but is not a leaderboard; AddEntry answers that by setting the file
// aside.
enum class LoadFailure { Open, Decode };

struct LoadError {
    LoadFailure kind;
    Error err;
};

std::expected<std::vector<Entry>, LoadError> load(const std::string& path) {
    std::error_code ec;
    // Only a definite absence counts as an empty list. If exists itself fails, ec is set and the
    // read below reports the failure.
    if (!std::filesystem::exists(path, ec) && !ec) return std::vector<Entry>{};
    // Larger than any leaderboard: not parsed, set aside like one that does not decode.
    if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxJSONFileBytes) {
        return std::unexpected(LoadError{LoadFailure::Decode, Error(fmt::format("{}: larger than {} bytes", path, kMaxJSONFileBytes))});
    }
    auto data = ReadJSONFile(path);
    if (!data) {
        // Gone between the two looks: same as missing.
        if (!std::filesystem::exists(path, ec) && !ec) return std::vector<Entry>{};
        return std::unexpected(LoadError{LoadFailure::Open, data.error()});
    }
    auto entries = Decode(*data);
    if (!entries) return std::unexpected(LoadError{LoadFailure::Decode, entries.error().Wrap(path)});
    return std::move(*entries);
}

// Moves a file that does not decode out of the way, under a name that no
// earlier set-aside file has.
Result<std::string> setAside(const std::string& path) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    std::string base = path + ".corrupt-" + UTCFileStamp(secs);
    std::string target = base;
    std::error_code ec;
    // A name that is already taken gets -2, -3 and so on appended: when base exists, the next try
    // is base-2. An error from exists ends the search early.
    for (int n = 2; std::filesystem::exists(target, ec); ++n) target = base + "-" + std::to_string(n);
    if (std::rename(path.c_str(), target.c_str()) != 0) return Fail("rename {}: {}", path, ErrnoText(errno));
    return target;
}

}  // namespace

Result<std::vector<Entry>> Decode(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return Fail("invalid JSON");
    if (!j.is_array()) return Fail("not a JSON array");
    std::vector<Entry> out;
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        auto e = decodeEntry(j[i], i);
        // The first bad element fails the whole decode, so a file is either taken whole or set
        // aside.
        if (!e) return Fail(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::string> Encode(const std::vector<Entry>& entries) {
    JsonWriter w(2);
    w.BeginArray();
    for (const Entry& e : entries) {
        // The timestamp is formatted before the object is opened, and a failure returns at once,
        // so the partly built output is dropped.
        auto ts = FormatTimestamp(e.Timestamp);
        if (!ts) return Fail("timestamp of {} is outside the years 0000..9999", e.BeatmapID);
        w.BeginObject();
        w.Field("beatmap_id", e.BeatmapID);
        w.Field("player_name", e.PlayerName);
        w.Key("score").Int(e.Score);
        w.Field("timestamp", *ts);
        w.EndObject();
    }
    w.EndArray();
    std::string out = w.Take();
    out.push_back('\n');
    return out;
}

Result<std::vector<Entry>> loadAll(const std::string& path) {
    auto r = load(path);
    if (!r) return Fail(r.error().err);
    return std::move(*r);
}

Result<> saveAll(const std::vector<Entry>& entries, const std::string& path) {
    auto data = Encode(entries);
    if (!data) return Fail(data.error());
    return WriteFileAtomic(path, *data, 0666);
}

Result<> EnsureFile(const std::string& path) {
    struct stat st {};
    // Any stat failure other than ENOENT, such as EACCES, counts as present, so only a missing
    // file is created.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
    return WriteFileAtomic(path, "[]\n", 0644);
}

Result<> AddEntry(const std::string& beatmapID, const std::string& playerName, std::int64_t score,
                  const Timestamp& timestamp, int limit, const std::string& path) {
    auto loaded = load(path);
    std::vector<Entry> all;
    if (loaded) {
        all = std::move(*loaded);
    } else if (loaded.error().kind == LoadFailure::Open) {
        return Fail(loaded.error().err);
    } else {
        auto moved = setAside(path);
        if (!moved) return Fail(moved.error());
        Logf("[leaderboard] {} could not be read ({}); kept it as {} and started a new list", path,
             loaded.error().err.what(), *moved);
    }
    // The new entry goes last, so among equal scores it ranks after every stored one.
    all.push_back(Entry{beatmapID, playerName, score, timestamp});

    std::vector<Entry> others, mine;
    // The split keeps each group in its stored order. The moved-from entries left in all are not
    // used again.
    for (Entry& e : all) (e.BeatmapID == beatmapID ? mine : others).push_back(std::move(e));
    // stable_sort with a strict greater-than keeps ties in stored order. With stored scores 500
    // and 500, a new 500 and a limit of 2, the two stored entries stay and the new one is dropped.
    std::stable_sort(mine.begin(), mine.end(), [](const Entry& a, const Entry& b) { return a.Score > b.Score; });
    // A negative limit counts as 0, which removes every entry of this difficulty, the new score
    // included.
    if (mine.size() > std::size_t(std::max(limit, 0))) mine.resize(std::size_t(std::max(limit, 0)));
    // This difficulty's block is appended after all the others, so it moves to the end of the file
    // on every add.
    std::move(mine.begin(), mine.end(), std::back_inserter(others));
    return saveAll(others, path);
}

}  // namespace qv::leaderboard

/*
 * Keeps one process-wide table of per-set offsets behind a single mutex, and moves it to and from
 * the JSON file. Load merges the decoded members into the table and sets a damaged file aside.
 * Get, Set, Snapshot and Clear each take the same lock. Save encodes a Snapshot copy, so the disk
 * write happens without the lock. Every key comes from extractBeatmapSet, so all difficulties in
 * one set folder share a single entry.
 */
#include "library/offsets.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "library/text.h"

namespace qv::offsets {
namespace {

// Function-local statics are built on first use, so the lock and the table exist before any caller
// reaches them.
std::mutex& tableMu() {
    static std::mutex mu;
    return mu;
}

// Ordered so the file comes out with its keys sorted and lookups that fall
// back to a case-insensitive match are repeatable.
std::map<std::string, int>& table() {
    static std::map<std::string, int> t;
    return t;
}

}  // namespace

// Examples: "beatmaps/Set A/hard.osu" gives "Set A", and so does "Set A/hard.osu". "loose.osu"
// gives "loose.osu". Only one leading "beatmaps/" is stripped.
std::string extractBeatmapSet(std::string_view path) {
    constexpr std::string_view kRoot = "beatmaps/";
    if (path.starts_with(kRoot)) path.remove_prefix(kRoot.size());
    auto slash = path.find('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

namespace {

// The file's members, or why they cannot be read as offsets.
Result<std::map<std::string, int>> decode(const std::string& data) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(data);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail("{}: {}", kFileName, e.what());
    }
    // A valid JSON document whose top level is an array, string or number is refused here rather
    // than read as an empty table.
    if (!doc.is_object()) return Fail("{}: cannot decode {} into a table of offsets", kFileName, doc.type_name());
    std::map<std::string, int> out;
    // Any member that is not a whole number inside int fails the whole file, with its key quoted
    // in the message. For example, 12.5, "40" and 3000000000 are all refused.
    for (auto& [key, value] : doc.items()) {
        bool ok = false;
        if (value.is_number_integer()) {
            // Positive integers can arrive as unsigned, so each kind is range-checked in its own
            // width before narrowing.
            if (value.is_number_unsigned()) {
                ok = value.get<std::uint64_t>() <= std::uint64_t(INT_MAX);
            } else {
                auto v = value.get<std::int64_t>();
                ok = v >= INT_MIN && v <= INT_MAX;
            }
        }
        if (!ok) return Fail("{}: offset of {} is not an integer of milliseconds: {}", kFileName, JsonQuote(key), value.dump());
        // The range check above guarantees this conversion to int is exact.
        out[key] = value.get<int>();
    }
    return out;
}

}  // namespace

Result<LoadOutcome> Load() {
    std::lock_guard lock(tableMu());
    struct stat st{};
    // Only a missing file ends here. On any other stat failure st stays zeroed, so the read below
    // runs and reports the real open error.
    if (::stat(kFileName, &st) != 0 && errno == ENOENT) return LoadOutcome{};
    // Starting from the size failure lets an oversized regular file reach the set-aside path
    // without being read at all.
    Result<std::map<std::string, int>> members = Fail("{}: larger than {} bytes", kFileName, kMaxJSONFileBytes);
    if (!(S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMaxJSONFileBytes)) {
        auto data = ReadJSONFile(kFileName);
        if (!data) return Fail(data.error());
        members = decode(*data);
    }
    if (!members) {
        auto aside = SetAsideFile(kFileName, "corrupt");
        // If the file cannot be renamed aside, the decode error is returned and the table is left
        // untouched.
        if (!aside) return Fail(members.error());
        Logf("{} could not be read ({}); kept it as {} and started with no offsets", kFileName,
             members.error().what(), *aside);
        return LoadOutcome{*aside};
    }
    // Merges rather than replaces: values from the file overwrite matching keys, and keys already
    // in memory but absent from the file stay.
    for (auto& [key, ms] : *members) table()[key] = ms;
    return LoadOutcome{};
}

// The map iterates in byte order, which is what sorts the keys in the file.
std::string Encode(const std::map<std::string, int>& t) {
    JsonWriter w(2);
    w.BeginObject();
    for (auto& [key, ms] : t) w.Field(key, ms);
    w.EndObject();
    std::string out = w.Take();
    out += '\n';
    return out;
}

// The table is copied under the lock and written without it, so nobody
// waits for the disk to read or change an offset.
Result<> Save() { return WriteFileAtomic(kFileName, Encode(Snapshot()), 0666); }

// The exact key is tried first. The fallback then scans in map order, so the first fold-equal key
// in byte order wins. Example: with "ABC" and "abc" both stored, looking up "Abc" returns the
// value of "ABC", because 'A' sorts before 'a'.
int Get(std::string_view path) {
    std::lock_guard lock(tableMu());
    auto key = extractBeatmapSet(path);
    auto& t = table();
    if (auto it = t.find(key); it != t.end()) return it->second;
    for (auto& [k, v] : t) {
        if (library::EqualFoldUnicode(k, key)) return v;
    }
    return 0;
}

void Set(std::string_view path, int ms) {
    std::lock_guard lock(tableMu());
    // Stores under the exact key given, so a later Get with different casing still prefers an
    // exact match over this entry.
    table()[extractBeatmapSet(path)] = ms;
}

std::map<std::string, int> Snapshot() {
    std::lock_guard lock(tableMu());
    return table();
}

void Clear() {
    std::lock_guard lock(tableMu());
    table().clear();
}

}  // namespace qv::offsets

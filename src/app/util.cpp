/*
 * Prepares the data folder at start: the beatmaps and skins folders, the first-run marker stamped
 * with local time, and the demo set for a new player's empty library. CheckFirstRunOrMark decides
 * whether this is a first run and writes the marker. Its FirstRun result is what
 * WriteDemoSetOnFirstStart later reads.
 */
#include "app/util.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "assets/demo_set.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/strings.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

Result<std::string> ensureFolder(const std::string& dir, const char* name, const char* what) {
    std::string path = (fs::path(dir) / name).string();
    struct stat st{};
    // Any stat outcome other than "not found" returns the path as it is, without checking that it
    // is a folder.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return Fail("failed to create {} folder: {}", what, ec.message());
    return path;
}

}  // namespace

// The second and third arguments only name the folder in a failure message.
Result<std::string> EnsureBeatmapsFolder(const std::string& dir) { return ensureFolder(dir, "beatmaps", "beatmaps"); }
Result<std::string> EnsureSkinsFolder(const std::string& dir) { return ensureFolder(dir, "skins", "skins"); }

Result<> EnsurePaths(const std::string& dir) {
    if (auto r = EnsureBeatmapsFolder(dir); !r) return Fail(r.error());
    if (auto r = EnsureSkinsFolder(dir); !r) return Fail(r.error());
    return {};
}

// Builds an RFC 3339 local time from tm_gmtoff, the zone's offset east of UTC in seconds. For
// -16200: sign '-', 16200/3600 = 4 hours, (16200/60)%60 = 30 minutes, giving "-04:30".
std::string RFC3339Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    long off = tm.tm_gmtoff;
    // A zero offset is written as "Z" rather than "+00:00".
    if (off == 0) return out + "Z";
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

FirstRun CheckFirstRunOrMark(const std::string& dir) {
    std::string path = (fs::path(dir) / ".first_run").string();
    struct stat st{};
    // Only a marker that is certainly absent makes a first run.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return {false, std::nullopt};
    FirstRun out{true, std::nullopt};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        out.error = Error(fmt::format("mkdir {}: {}", dir, ec.message()));
        return out;
    }
    // A marker that cannot be written leaves first true with the error set.
    // WriteDemoSetOnFirstStart then writes nothing.
    if (auto w = WriteFileAtomic(path, RFC3339Local(std::time(nullptr)), 0644); !w) out.error = w.error();
    return out;
}

namespace {

bool holdsOsuFile(const std::string& dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    // An error, whether from opening dir or from any step, ends the walk and counts as finding no
    // .osu file.
    for (; !ec && it != end; it.increment(ec)) {
        // Matches .osu in any letter case at any depth, so beatmaps in subfolders count too.
        if (HasSuffixFold(it->path().filename().string(), ".osu")) return true;
    }
    return false;
}

}  // namespace

bool WriteDemoSetOnFirstStart(const std::string& beatmapsDir, const FirstRun& firstRun) {
    // Without a marker every start would look like the first.
    if (!firstRun.first || firstRun.error) return false;
    // Any beatmap already present means the library is not empty, so the demo set is not added.
    if (holdsOsuFile(beatmapsDir)) return false;
    auto w = assets::WriteDemoSet(beatmapsDir);
    // A failed write is logged only; the start goes on without the demo set.
    if (!w) {
        Logf("could not write the demo beatmap set: {}", w.error().what());
        return false;
    }
    Logf("first start: wrote the demo beatmap set to {}", w->folder);
    return true;
}

}  // namespace qv::app

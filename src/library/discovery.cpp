#include "library/discovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "beatmap/beatmap.h"
#include "core/atomic_file.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/md5.h"
#include "library/cache.h"
#include "library/offsets.h"
#include "library/text.h"

namespace qv::library {
namespace {

// Joined and cleaned the way the game prints paths ("beatmaps/Set/x.osu",
// never "./beatmaps//Set/x.osu").
std::string joinPath(const std::string& a, const std::string& b) {
    auto p = (std::filesystem::path(a) / b).lexically_normal().string();
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Entry names of a folder in byte order, or the error of listing it.
Result<std::vector<std::string>> listDir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return Fail("open {}: {}", dir, ErrnoText(errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return Fail("readdir {}: {}", dir, ErrnoText(err));
    std::sort(names.begin(), names.end());
    return names;
}

bool isDir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The extension after the last ".", compared exactly: "Song.OSU" is not a
// difficulty.
bool isOsuFile(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot) == ".osu";
}

double starRating(const beatmap::Difficulty& d) {
    return (d.HPDrainRate + d.CircleSize + d.OverallDifficulty + d.ApproachRate) / 4;
}

// The info of a file parsed from its bytes (metadata scan and full parse).
BeatmapInfo parseInfo(const std::string& path, std::string_view data) {
    beatmap::BeatmapMetadata meta = beatmap::ParseOSUMetadataData(data);
    beatmap::Beatmap bm = beatmap::ParseOSUData(data);
    BeatmapInfo info;
    info.Path = path;
    info.Title = meta.Title;
    info.Artist = meta.Artist;
    info.Creator = meta.Creator;
    info.Version = meta.Version;
    info.AudioFilename = meta.AudioFilename;
    info.BackgroundPath = meta.BackgroundPath;
    info.Mode = meta.Mode;
    info.BeatmapSetID = meta.BeatmapSetID;
    info.BeatmapID = meta.BeatmapID;
    info.StarRating = starRating(bm.Difficulty);
    info.CircleSize = bm.Difficulty.CircleSize;
    info.ApproachRate = bm.Difficulty.ApproachRate;
    info.OverallDifficulty = bm.Difficulty.OverallDifficulty;
    info.HPDrainRate = bm.Difficulty.HPDrainRate;
    info.Offset = offsets::Get(path);
    return info;
}

BeatmapInfo infoFromRecord(const std::string& path, const MapMeta& m) {
    BeatmapInfo info;
    info.Path = path;
    info.Title = m.Title;
    info.Artist = m.Artist;
    info.Creator = m.Creator;
    info.Version = m.Version;
    info.AudioFilename = m.AudioMSPath;
    info.BackgroundPath = m.BGPath;
    info.StarRating = m.StarRating;
    info.Mode = m.Mode;
    info.BeatmapSetID = m.BeatmapSetID;
    info.BeatmapID = m.BeatmapID;
    info.CircleSize = m.CS;
    info.ApproachRate = m.AR;
    info.OverallDifficulty = m.OD;
    info.HPDrainRate = m.HP;
    info.Offset = offsets::Get(path);
    return info;
}

MapMeta recordFromInfo(const BeatmapInfo& info, const std::string& hash, std::int64_t osuMTime,
                       const std::string& setDir) {
    MapMeta m;
    m.MD5 = hash;
    m.Path = info.Path;
    m.Title = info.Title;
    m.Artist = info.Artist;
    m.Creator = info.Creator;
    m.Version = info.Version;
    m.StarRating = info.StarRating;
    m.CS = info.CircleSize;
    m.AR = info.ApproachRate;
    m.OD = info.OverallDifficulty;
    m.HP = info.HPDrainRate;
    m.OSUModTime = osuMTime;
    m.BGModTime = fileMTimeUnix(info.BackgroundPath.empty() ? setDir : joinPath(setDir, info.BackgroundPath));
    m.Mode = info.Mode;
    m.BeatmapID = info.BeatmapID;
    m.BeatmapSetID = info.BeatmapSetID;
    m.AudioMSPath = info.AudioFilename;
    m.BGPath = info.BackgroundPath;
    return m;
}

// Walks root's set folders and hands every ".osu" path, with its set folder,
// to visit.
template <class Visit>
Result<> walkLibrary(const std::string& root, Visit&& visit) {
    auto sets = listDir(root);
    if (!sets) return Fail(sets.error());
    for (const auto& set : *sets) {
        std::string setDir = joinPath(root, set);
        if (!isDir(setDir)) continue;
        auto files = listDir(setDir);
        if (!files) continue;  // a set folder that cannot be listed is skipped
        for (const auto& name : *files) {
            if (isOsuFile(name)) visit(joinPath(setDir, name), setDir);
        }
    }
    return {};
}

// The first failure to open the cache for a reason other than another handle
// holding it is logged; the rest would only repeat it.
void noteCacheUnavailable(const Error& e) {
    if (e.what() == "timeout") return;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) Logf("metadata cache unavailable, scanning without it: {}", e.what());
}

}  // namespace

Result<std::string> fileMD5(const std::string& path) { return FileMD5(path); }

std::int64_t fileMTimeUnix(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

void SortBeatmapInfos(std::vector<BeatmapInfo>& infos) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) keys.emplace_back(LowerUnicode(infos[i].Title), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return infos[a.second].StarRating < infos[b.second].StarRating;
    });
    std::vector<BeatmapInfo> sorted;
    sorted.reserve(infos.size());
    for (auto& [key, i] : keys) sorted.push_back(std::move(infos[i]));
    infos = std::move(sorted);
}

Result<std::vector<BeatmapInfo>> discoverNoCache(const std::string& root) {
    std::vector<BeatmapInfo> infos;
    auto walked = walkLibrary(root, [&](const std::string& path, const std::string&) {
        auto data = ReadFile(path);
        if (!data) return;
        infos.push_back(parseInfo(path, *data));
    });
    if (!walked) return Fail(walked.error());
    SortBeatmapInfos(infos);
    return infos;
}

Result<std::vector<BeatmapInfo>> DiscoverBeatmaps(const std::string& root) {
    auto db = DB::Open();
    if (!db) {
        noteCacheUnavailable(db.error());
        return discoverNoCache(root);
    }
    std::vector<BeatmapInfo> infos;
    auto walked = walkLibrary(root, [&](const std::string& path, const std::string& setDir) {
        // One read serves the hash and, for a file without a valid record,
        // both parses.
        auto data = ReadFile(path);
        if (!data) return;
        std::string hash = MD5Hex(*data);
        std::int64_t mtime = fileMTimeUnix(path);

        // A record that does not decode counts as missing and is rewritten.
        auto rec = (*db)->GetMap(hash);
        if (rec && *rec && (*rec)->OSUModTime == mtime) {
            infos.push_back(infoFromRecord(path, **rec));
            return;
        }
        infos.push_back(parseInfo(path, *data));
        (void)(*db)->PutMap(recordFromInfo(infos.back(), hash, mtime, setDir));  // a cache is allowed to miss
    });
    (*db)->Close();
    if (!walked) return Fail(walked.error());
    SortBeatmapInfos(infos);
    return infos;
}

std::string BeatmapInfosJSON(const std::vector<BeatmapInfo>& infos) {
    JsonWriter w(2);
    w.BeginArray();
    for (const auto& i : infos) {
        w.BeginObject()
            .Field("Path", i.Path)
            .Field("Title", i.Title)
            .Field("Artist", i.Artist)
            .Field("Creator", i.Creator)
            .Field("Version", i.Version)
            .Field("AudioFilename", i.AudioFilename)
            .Field("BackgroundPath", i.BackgroundPath)
            .Field("Offset", static_cast<long long>(i.Offset))
            .Field("StarRating", i.StarRating)
            .Field("Mode", static_cast<long long>(i.Mode))
            .Field("BeatmapSetID", static_cast<long long>(i.BeatmapSetID))
            .Field("BeatmapID", static_cast<long long>(i.BeatmapID))
            .Field("CircleSize", i.CircleSize)
            .Field("ApproachRate", i.ApproachRate)
            .Field("OverallDifficulty", i.OverallDifficulty)
            .Field("HPDrainRate", i.HPDrainRate)
            .EndObject();
    }
    w.EndArray();
    return w.Take();
}

}  // namespace qv::library

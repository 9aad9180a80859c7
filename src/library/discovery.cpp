#include "library/discovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "beatmap/beatmap.h"
#include "beatmap/osz.h"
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

bool isDir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A difficulty file is read only when it is a regular file: a FIFO or a
// device named "*.osu" would block the scan or never end.
Result<std::string> readOsu(const std::string& path) { return ReadRegularFile(path); }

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
    BeatmapInfo info =
        InfoFromParsed(path, beatmap::ParseOSUMetadataData(data), beatmap::ParseOSUData(data).Difficulty);
    info.MD5 = MD5Hex(data);
    return info;
}

BeatmapInfo infoFromRecord(const std::string& path, MapMeta&& m, int offset) {
    BeatmapInfo info;
    info.Path = path;
    info.Title = std::move(m.Title);
    info.Artist = std::move(m.Artist);
    info.Creator = std::move(m.Creator);
    info.Version = std::move(m.Version);
    info.AudioFilename = std::move(m.AudioMSPath);
    info.BackgroundPath = std::move(m.BGPath);
    info.StarRating = m.StarRating;
    info.Mode = m.Mode;
    info.BeatmapSetID = m.BeatmapSetID;
    info.BeatmapID = m.BeatmapID;
    info.CircleSize = m.CS;
    info.ApproachRate = m.AR;
    info.OverallDifficulty = m.OD;
    info.HPDrainRate = m.HP;
    info.Offset = offset;
    return info;
}

// The stamp of a regular file (MD5 left empty); nothing for anything else.
std::optional<FileStamp> stampOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp f;
    f.Size = static_cast<std::int64_t>(st.st_size);
    f.MTimeNS = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    f.Inode = static_cast<std::uint64_t>(st.st_ino);
    f.Device = static_cast<std::uint64_t>(st.st_dev);
    return f;
}

std::optional<FileStamp> statStamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

struct Candidate {
    std::string path;                // root / set / file
    std::optional<FileStamp> stamp;  // as listed; nothing when gone or not a regular file
    int offset = 0;                  // the set's offset when listed
};

// Runs fn(i) for every i below n on a few threads; parsing is the bulk of a
// cold scan and spreads well.
template <class Fn>
void parallelFor(std::size_t n, Fn&& fn, std::stop_token stop = {}) {
    std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    threads = std::min(threads, n / 32 + 1);
    std::atomic<std::size_t> next{0};
    // A stop lets every worker finish the item in hand and take no more.
    auto work = [&] {
        for (std::size_t i; !stop.stop_requested() && (i = next.fetch_add(1)) < n;) fn(i);
    };
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

// The ".osu" files of one set folder in byte order, each with its stamp
// (taken through the open folder, so the path is not walked again).
std::vector<Candidate> listSet(const std::string& setDir) {
    std::vector<Candidate> out;
    DIR* d = ::opendir(setDir.c_str());
    if (!d) return out;  // a set folder that cannot be listed is skipped
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (isOsuFile(n)) names.emplace_back(n);
        errno = 0;
    }
    if (errno != 0) {
        ::closedir(d);
        return out;
    }
    std::sort(names.begin(), names.end());
    const int offset = names.empty() ? 0 : offsets::Get(setDir + "/" + names.front());
    out.reserve(names.size());
    for (auto& name : names) {
        Candidate c;
        // Already clean: the folder is, and an entry name holds no '/'.
        c.path.reserve(setDir.size() + 1 + name.size());
        c.path.append(setDir).append("/").append(name);
        struct stat st{};
        if (::fstatat(::dirfd(d), name.c_str(), &st, 0) == 0) c.stamp = stampOf(st);
        c.offset = offset;
        out.push_back(std::move(c));
    }
    ::closedir(d);
    return out;
}

// Every ".osu" file of root's set folders, in listing order. The set
// folders are listed on a few threads.
Result<std::vector<Candidate>> listLibrary(const std::string& root) {
    DIR* d = ::opendir(root.c_str());
    if (!d) return Fail("open {}: {}", root, ErrnoText(errno));
    std::vector<std::pair<std::string, bool>> sets;  // (name, known to be a folder)
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        errno = 0;
        if (n == "." || n == ".." || beatmap::IsImportTempName(n)) continue;  // or an archive being unpacked
        // Only folders (or links to them) are sets; the entry's type saves a
        // stat where the file system gives it.
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
        sets.emplace_back(n, e->d_type == DT_DIR);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return Fail("readdir {}: {}", root, ErrnoText(err));
    std::sort(sets.begin(), sets.end());
    std::vector<std::vector<Candidate>> perSet(sets.size());
    parallelFor(sets.size(), [&](std::size_t i) {
        std::string setDir = joinPath(root, sets[i].first);
        if (sets[i].second || isDir(setDir)) perSet[i] = listSet(setDir);
    });
    std::size_t total = 0;
    for (const auto& v : perSet) total += v.size();
    std::vector<Candidate> out;
    out.reserve(total);
    for (auto& v : perSet) std::move(v.begin(), v.end(), std::back_inserter(out));
    return out;
}

// What the writer stores for one file: a fresh record, a stamp, or both.
struct Pending {
    std::optional<MapMeta> record;
    std::optional<std::pair<std::string, FileStamp>> stamp;  // (path, stamp)
};

// Stores records and stamps on a thread of its own, in batched write
// transactions (a commit per kBatch files or per kBatchWait, whichever comes
// first), so the commits overlap the parsing of the next files. The cache is
// rebuilt from the files when lost, so a commit per record would buy nothing.
class RecordWriter {
public:
    static constexpr std::size_t kBatch = 256;
    static constexpr auto kBatchWait = std::chrono::milliseconds(250);

    explicit RecordWriter(DB& db) : db_(db), thread_([this] { run(); }) {}
    ~RecordWriter() { Finish(); }

    void Push(Pending p) {
        if (!p.record && !p.stamp) return;
        bool full;
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(p));
            full = queue_.size() >= kBatch;
        }
        if (full) cv_.notify_one();
    }
    void Finish() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        std::vector<MapMeta> records;
        std::vector<std::pair<std::string, FileStamp>> stamps;
        for (;;) {
            cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            cv_.wait_until(lock, std::chrono::steady_clock::now() + kBatchWait,
                           [&] { return done_ || queue_.size() >= kBatch; });
            const std::size_t n = std::min(queue_.size(), kBatch);
            records.clear();
            stamps.clear();
            for (std::size_t i = 0; i < n; ++i) {
                if (queue_[i].record) records.push_back(std::move(*queue_[i].record));
                if (queue_[i].stamp) stamps.push_back(std::move(*queue_[i].stamp));
            }
            queue_.erase(queue_.begin(), queue_.begin() + n);
            lock.unlock();
            (void)db_.PutMapsAndStamps(records, stamps);  // a cache is allowed to miss
            lock.lock();
        }
    }

    DB& db_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Pending> queue_;
    bool done_ = false;
    std::jthread thread_;
};

std::int64_t unixNanosNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.Size == b.Size && a.MTimeNS == b.MTimeNS && a.Inode == b.Inode && a.Device == b.Device;
}

// Unix seconds of a stamp's modification time, as records keep it.
std::int64_t stampSeconds(const FileStamp& f) {
    std::int64_t s = f.MTimeNS / 1'000'000'000;
    return f.MTimeNS % 1'000'000'000 < 0 ? s - 1 : s;
}

// What the cache held for one path when the scan began.
struct KnownFile {
    FileStamp stamp;
    std::optional<std::string> record;  // the record its hash names, as stored
};
using KnownFiles = std::unordered_map<std::string, KnownFile>;

// Every stamp (and its record) under prefix; false when the read failed.
bool readKnown(DB& db, const std::string& prefix, KnownFiles& out) {
    auto r = db.ForEachFileStamp(prefix, [&](std::string_view path, const FileStamp& f, const std::string_view* rec) {
        KnownFile& k = out[std::string(path)];
        k.stamp = f;
        if (rec) k.record.emplace(*rec);
    });
    if (r) return true;
    out.clear();
    return false;
}

// What every path discovery makes under root starts with.
std::string libraryPrefix(const std::string& root) {
    std::string p = joinPath(root, "x");
    p.pop_back();
    return p;
}

std::vector<BeatmapInfo> collect(std::vector<std::optional<BeatmapInfo>>& slots) {
    std::vector<BeatmapInfo> infos;
    infos.reserve(slots.size());
    for (auto& s : slots) {
        if (s) infos.push_back(std::move(*s));
    }
    SortBeatmapInfos(infos);
    return infos;
}

// The first failure to open the cache for a reason other than another handle
// holding it is logged; the rest would only repeat it.
void noteCacheUnavailable(const Error& e) {
    if (e.what() == "timeout") return;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) Logf("metadata cache unavailable, scanning without it: {}", e.what());
}

}  // namespace

BeatmapInfo InfoFromParsed(const std::string& path, const beatmap::BeatmapMetadata& meta,
                           const beatmap::Difficulty& diff) {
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
    info.StarRating = starRating(diff);
    info.CircleSize = diff.CircleSize;
    info.ApproachRate = diff.ApproachRate;
    info.OverallDifficulty = diff.OverallDifficulty;
    info.HPDrainRate = diff.HPDrainRate;
    info.Offset = offsets::Get(path);
    return info;
}

MapMeta MapRecordFor(const BeatmapInfo& info, const std::string& hash, std::int64_t osuMTime) {
    std::string setDir = std::filesystem::path(info.Path).parent_path().string();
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
    // Of the set folder itself when the difficulty names no background.
    m.BGModTime = fileMTimeUnix(info.BackgroundPath.empty() ? setDir : joinPath(setDir, info.BackgroundPath));
    m.Mode = info.Mode;
    m.BeatmapID = info.BeatmapID;
    m.BeatmapSetID = info.BeatmapSetID;
    m.AudioMSPath = info.AudioFilename;
    m.BGPath = info.BackgroundPath;
    return m;
}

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
    // A rating that is no number (from an old cache, say) sorts first; a
    // comparison with NaN in it would not be an order at all.
    auto stars = [&](std::size_t i) {
        const double r = infos[i].StarRating;
        return std::isnan(r) ? -std::numeric_limits<double>::infinity() : r;
    };
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return stars(a.second) < stars(b.second);
    });
    std::vector<BeatmapInfo> sorted;
    sorted.reserve(infos.size());
    for (auto& [key, i] : keys) sorted.push_back(std::move(infos[i]));
    infos = std::move(sorted);
}

Result<std::vector<BeatmapInfo>> discoverNoCache(const std::string& root) {
    auto files = listLibrary(root);
    if (!files) return Fail(files.error());
    std::vector<std::optional<BeatmapInfo>> slots(files->size());
    parallelFor(files->size(), [&](std::size_t i) {
        const auto& f = (*files)[i];
        auto data = readOsu(f.path);
        if (data) slots[i] = parseInfo(f.path, *data);
    });
    return collect(slots);
}

Result<std::vector<BeatmapInfo>> DiscoverBeatmaps(const std::string& root, DiscoveryStats* stats,
                                                  std::stop_token stop) {
    DiscoveryStats local;
    DiscoveryStats& st = stats ? *stats : local;
    st = {};
    auto opened = DB::Open();
    if (!opened) {
        noteCacheUnavailable(opened.error());
        auto infos = discoverNoCache(root);
        if (infos) st.files = st.read = st.parsed = infos->size();
        return infos;
    }
    std::unique_ptr<DB> db = std::move(*opened);
    // Modification times from here on may share a timestamp tick with a
    // write that is still to come.
    const std::int64_t recentFrom = unixNanosNow() - kRecentWriteNS;

    // What the cache knows of the files under root is read in one go while
    // the folders are listed. When that read fails, each file asks alone.
    KnownFiles known;
    bool haveKnown = false;
    Result<std::vector<Candidate>> files = Fail("not listed");
    {
        std::jthread reader([&] { haveKnown = readKnown(*db, libraryPrefix(root), known); });
        files = listLibrary(root);
    }
    if (!files) return Fail(files.error());
    st.files = files->size();
    std::vector<std::optional<BeatmapInfo>> slots(files->size());
    std::atomic<std::size_t> read{0}, parsed{0};

    // The stamp and record the cache holds for a path (either may be missing).
    auto knownOf = [&](const std::string& path, std::optional<FileStamp>& stamp, std::optional<MapMeta>& rec) {
        if (haveKnown) {
            auto it = known.find(path);
            if (it == known.end()) return;
            stamp = it->second.stamp;
            if (it->second.record) {
                if (auto m = DecodeMapMeta(*it->second.record)) rec = std::move(*m);
            }
            return;
        }
        auto s = db->GetFileStamp(path);
        if (!s || !*s) return;
        stamp = std::move(**s);
        if (auto m = db->GetMap(stamp->MD5); m && *m) rec = std::move(**m);
    };

    // Pass 1: a file whose stamp still matches is taken from its record
    // unread. Any other file is hashed, and taken from the record of its
    // content when that record is still valid (same modification time);
    // it then only needs a fresh stamp. A record that does not decode
    // counts as missing and is rewritten.
    std::vector<char> stale(files->size(), 0);
    std::vector<std::optional<std::pair<std::string, FileStamp>>> newStamps(files->size());
    parallelFor(files->size(), [&](std::size_t i) {
        const auto& f = (*files)[i];
        std::optional<FileStamp> now = f.stamp;
        if (!now) return;  // gone, or not a regular file: skipped
        const bool recent = now->MTimeNS >= recentFrom;
        const std::int64_t mtime = stampSeconds(*now);
        if (!recent) {
            std::optional<FileStamp> stamp;
            std::optional<MapMeta> rec;
            knownOf(f.path, stamp, rec);
            if (stamp && sameFile(*stamp, *now) && rec && rec->OSUModTime == mtime) {
                slots[i] = infoFromRecord(f.path, std::move(*rec), f.offset);
                slots[i]->MD5 = std::move(stamp->MD5);
                return;
            }
        }
        auto data = readOsu(f.path);
        if (!data) return;  // unreadable: skipped
        read.fetch_add(1, std::memory_order_relaxed);
        std::string hash = MD5Hex(*data);
        auto rec = db->GetMap(hash);
        if (rec && *rec && (*rec)->OSUModTime == mtime) {
            slots[i] = infoFromRecord(f.path, std::move(**rec), f.offset);
            slots[i]->MD5 = hash;
            if (!recent) {
                now->MD5 = std::move(hash);
                newStamps[i].emplace(f.path, std::move(*now));
            }
        } else {
            stale[i] = 1;
        }
    }, stop);

    // Pass 2: parse the rest and write their records and stamps. The store
    // takes no reads while the writer runs. The stamp is taken before the
    // bytes that are parsed and hashed are read, so a file changed in
    // between gets a record of its own content and a stamp that no longer
    // matches it.
    std::vector<std::size_t> todo;
    if (!stop.stop_requested()) {
        for (std::size_t i = 0; i < stale.size(); ++i) {
            if (stale[i]) todo.push_back(i);
        }
    }
    {
        RecordWriter writer(*db);
        for (auto& s : newStamps) {
            if (s) writer.Push({std::nullopt, std::move(*s)});
        }
        parallelFor(todo.size(), [&](std::size_t k) {
            const auto& f = (*files)[todo[k]];
            auto now = statStamp(f.path);
            if (!now) return;
            auto data = readOsu(f.path);
            if (!data) return;
            parsed.fetch_add(1, std::memory_order_relaxed);
            BeatmapInfo info = parseInfo(f.path, *data);
            Pending p{MapRecordFor(info, info.MD5, stampSeconds(*now)), std::nullopt};
            if (now->MTimeNS < recentFrom) {
                now->MD5 = info.MD5;
                p.stamp.emplace(f.path, std::move(*now));
            }
            writer.Push(std::move(p));
            slots[todo[k]] = std::move(info);
        }, stop);
    }
    // A stopped scan has committed the records and stamps of every file it
    // read, so the next one starts from there.
    db->Close();
    st.read = read.load();
    st.parsed = parsed.load();
    if (stop.stop_requested()) return Fail("{}", kScanStopped);
    return collect(slots);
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

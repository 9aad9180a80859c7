#include "library/cache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include <lmdb.h>
#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "platform/paths.h"

namespace qv::library {

namespace {

constexpr const char* kMapsBucket = "maps";
constexpr const char* kThumbsBucket = "thumbs";
// Address space reserved for the map; the file only grows as data is written.
constexpr std::size_t kInitialMapSize = std::size_t(1) << 30;

Error lmdbError(std::string_view what, int rc) { return Error(fmt::format("{}: {}", what, mdb_strerror(rc))); }

Result<> mkdirAll(const std::string& dir, mode_t mode) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return Fail("mkdir {}: {}", partial, ErrnoText(errno));
        }
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return Fail("stat {}: {}", dir, ErrnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Fail("mkdir {}: not a directory", dir);
    return {};
}

}  // namespace

// ---- times ---------------------------------------------------------------

std::string FormatRFC3339Local(WallTime t) {
    auto ns = t.time_since_epoch().count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        std::string digits = fmt::format("{:09}", frac);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    long off = tm.tm_gmtoff;
    if (off == 0) {
        out += 'Z';
    } else {
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
    }
    return out;
}

Result<WallTime> ParseRFC3339(std::string_view s) {
    auto bad = [&] { return Fail("parsing time {}: not an RFC 3339 date-time", JsonQuote(s)); };
    auto num = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int Y, M, D, h, m, sec;
    if (!num(0, 4, Y) || s.size() < 19 || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
        (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
        !num(17, 2, sec)) {
        return bad();
    }
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 59) return bad();
    std::size_t i = 19;
    std::int64_t frac = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (digits < 9) {
                frac = frac * 10 + (s[i] - '0');
                ++digits;
            }
            ++i;
        }
        if (digits == 0) return bad();
        for (int k = digits; k < 9; ++k) frac *= 10;
    }
    long off = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
        off = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return bad();
    }
    if (i != s.size()) return bad();
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - off;
    return WallTime(std::chrono::nanoseconds(secs * 1'000'000'000 + frac));
}

// ---- records -------------------------------------------------------------

std::string EncodeMapMeta(const MapMeta& m) {
    JsonWriter w(0);
    w.BeginObject()
        .Field("md5", m.MD5)
        .Field("path", m.Path)
        .Field("title", m.Title)
        .Field("artist", m.Artist)
        .Field("creator", m.Creator)
        .Field("version", m.Version)
        .Field("stars", m.StarRating)
        .Field("cs", m.CS)
        .Field("ar", m.AR)
        .Field("od", m.OD)
        .Field("hp", m.HP)
        .Field("audio_ms", static_cast<long long>(m.AudioMS))
        .Field("thumb_w", static_cast<long long>(m.ThumbW))
        .Field("thumb_h", static_cast<long long>(m.ThumbH))
        .Field("osu_mtime", static_cast<long long>(m.OSUModTime))
        .Field("bg_mtime", static_cast<long long>(m.BGModTime))
        .Field("created_at", FormatRFC3339Local(m.CreatedAt))
        .Field("last_verified", FormatRFC3339Local(m.LastVerified));
    if (m.Mode != 0) w.Field("mode", static_cast<long long>(m.Mode));
    if (m.BeatmapID != 0) w.Field("bid", static_cast<long long>(m.BeatmapID));
    if (m.BeatmapSetID != 0) w.Field("sid", static_cast<long long>(m.BeatmapSetID));
    if (!m.AudioMSPath.empty()) w.Field("audio_path", m.AudioMSPath);
    if (!m.BGPath.empty()) w.Field("bg_path", m.BGPath);
    w.EndObject();
    return w.Take();
}

Result<MapMeta> DecodeMapMeta(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail("decode map record: {}", e.what());
    }
    if (!doc.is_object()) return Fail("decode map record: {} is not an object", doc.type_name());

    MapMeta m;
    std::optional<Error> err;
    auto str = [&](const char* key, std::string& out) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        if (!it->is_string()) err = Error(fmt::format("decode map record: \"{}\" is not a string", key));
        else out = it->get<std::string>();
    };
    auto real = [&](const char* key, double& out) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        if (!it->is_number()) err = Error(fmt::format("decode map record: \"{}\" is not a number", key));
        else out = it->get<double>();
    };
    auto integer = [&](const char* key, std::int64_t& out) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        if (!it->is_number_integer() ||
            (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
            err = Error(fmt::format("decode map record: \"{}\" is not an integer", key));
        } else {
            out = it->get<std::int64_t>();
        }
    };
    auto time = [&](const char* key, WallTime& out) {
        std::string s;
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        str(key, s);
        if (err) return;
        auto t = ParseRFC3339(s);
        if (!t) err = t.error().Wrap("decode map record");
        else out = *t;
    };
    str("md5", m.MD5);
    str("path", m.Path);
    str("title", m.Title);
    str("artist", m.Artist);
    str("creator", m.Creator);
    str("version", m.Version);
    real("stars", m.StarRating);
    real("cs", m.CS);
    real("ar", m.AR);
    real("od", m.OD);
    real("hp", m.HP);
    integer("audio_ms", m.AudioMS);
    integer("thumb_w", m.ThumbW);
    integer("thumb_h", m.ThumbH);
    integer("osu_mtime", m.OSUModTime);
    integer("bg_mtime", m.BGModTime);
    time("created_at", m.CreatedAt);
    time("last_verified", m.LastVerified);
    integer("mode", m.Mode);
    integer("bid", m.BeatmapID);
    integer("sid", m.BeatmapSetID);
    str("audio_path", m.AudioMSPath);
    str("bg_path", m.BGPath);
    if (err) return Fail(*err);
    return m;
}

// ---- the store -----------------------------------------------------------

Result<std::string> DefaultCacheDir() {
    std::string base = platform::UserCacheDir();
    if (base.empty()) return Fail("cannot find the user cache folder: neither $XDG_CACHE_HOME nor $HOME is set");
    return base + "/Quorvel";
}

struct DB::Env {
    MDB_env* env = nullptr;
    MDB_dbi maps = 0;
    MDB_dbi thumbs = 0;
    int lockFd = -1;
    std::size_t mapSize = kInitialMapSize;

    ~Env() {
        if (env) mdb_env_close(env);
        if (lockFd >= 0) ::close(lockFd);  // releases the flock
    }
};

Result<std::unique_ptr<DB>> DB::Open(const std::string& dirArg, std::chrono::milliseconds lockWait) {
    std::string dir = dirArg;
    if (dir.empty()) {
        auto d = DefaultCacheDir();
        if (!d) return Fail(d.error());
        dir = *d;
    }
    if (auto r = mkdirAll(dir, 0755); !r) return Fail(r.error());
    std::string file = dir + "/" + kCacheFileName;

    auto env = std::make_unique<Env>();
    env->lockFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (env->lockFd < 0) return Fail("open {}: {}", file, ErrnoText(errno));

    // LMDB runs with MDB_NOLOCK (no lock file beside the data file); this
    // exclusive flock is what keeps a second handle, in this process or
    // another, away from the file.
    auto deadline = std::chrono::steady_clock::now() + lockWait;
    while (::flock(env->lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return Fail("lock {}: {}", file, ErrnoText(errno));
        if (std::chrono::steady_clock::now() >= deadline) return Fail("timeout");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    if (int rc = mdb_env_create(&env->env); rc != 0) return Fail(lmdbError("create cache environment", rc));
    mdb_env_set_maxdbs(env->env, 2);
    mdb_env_set_mapsize(env->env, env->mapSize);
    // MDB_NOMETASYNC: one flush per commit instead of two. A system crash
    // may lose the last record written, never the file's consistency.
    if (int rc = mdb_env_open(env->env, file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOMETASYNC, 0600); rc != 0) {
        return Fail(lmdbError(fmt::format("open {}", file), rc));
    }
    // A file that was once grown beyond the initial map keeps its larger size.
    MDB_envinfo info{};
    if (mdb_env_info(env->env, &info) == 0) env->mapSize = std::max(env->mapSize, info.me_mapsize);

    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env->env, nullptr, 0, &txn); rc != 0) return Fail(lmdbError("begin", rc));
    int rc = mdb_dbi_open(txn, kMapsBucket, MDB_CREATE, &env->maps);
    if (rc == 0) rc = mdb_dbi_open(txn, kThumbsBucket, MDB_CREATE, &env->thumbs);
    if (rc != 0) {
        mdb_txn_abort(txn);
        return Fail(lmdbError("create buckets", rc));
    }
    if (rc = mdb_txn_commit(txn); rc != 0) return Fail(lmdbError("create buckets", rc));

    std::unique_ptr<DB> db(new DB());
    db->env_ = std::move(env);
    db->basePath_ = dir;
    return db;
}

DB::~DB() { Close(); }

void DB::Close() {
    std::lock_guard lock(mu_);
    env_.reset();
}

Result<> DB::put(Bucket b, std::string_view key, std::string_view value) {
    std::lock_guard lock(mu_);
    if (!env_) return Fail("database not open");
    MDB_dbi dbi = b == Bucket::Maps ? env_->maps : env_->thumbs;
    for (int attempt = 0;; ++attempt) {
        MDB_txn* txn = nullptr;
        if (int rc = mdb_txn_begin(env_->env, nullptr, 0, &txn); rc != 0) return Fail(lmdbError("begin", rc));
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        int rc = mdb_put(txn, dbi, &k, &v, 0);
        if (rc == 0) rc = mdb_txn_commit(txn);
        else mdb_txn_abort(txn);
        if (rc == MDB_MAP_FULL && attempt < 8) {
            // Room runs out only after a gigabyte of thumbnails; double it.
            if (mdb_env_set_mapsize(env_->env, env_->mapSize * 2) == 0) {
                env_->mapSize *= 2;
                continue;
            }
        }
        if (rc != 0) return Fail(lmdbError("put", rc));
        return {};
    }
}

Result<std::optional<std::string>> DB::get(Bucket b, std::string_view key) {
    std::lock_guard lock(mu_);
    if (!env_) return Fail("database not open");
    MDB_dbi dbi = b == Bucket::Maps ? env_->maps : env_->thumbs;
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env_->env, nullptr, MDB_RDONLY, &txn); rc != 0) return Fail(lmdbError("begin", rc));
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{};
    int rc = mdb_get(txn, dbi, &k, &v);
    std::optional<std::string> out;
    if (rc == 0) out.emplace(static_cast<const char*>(v.mv_data), v.mv_size);
    mdb_txn_abort(txn);
    if (rc != 0 && rc != MDB_NOTFOUND) return Fail(lmdbError("get", rc));
    return out;
}

Result<> DB::del(Bucket b, std::string_view key) {
    std::lock_guard lock(mu_);
    if (!env_) return Fail("database not open");
    MDB_dbi dbi = b == Bucket::Maps ? env_->maps : env_->thumbs;
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env_->env, nullptr, 0, &txn); rc != 0) return Fail(lmdbError("begin", rc));
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    int rc = mdb_del(txn, dbi, &k, nullptr);
    if (rc == MDB_NOTFOUND) {
        mdb_txn_abort(txn);
        return {};
    }
    if (rc != 0) {
        mdb_txn_abort(txn);
        return Fail(lmdbError("delete", rc));
    }
    if (rc = mdb_txn_commit(txn); rc != 0) return Fail(lmdbError("delete", rc));
    return {};
}

Result<> DB::PutMap(const MapMeta& m) {
    MapMeta copy = m;
    auto now = WallTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
    copy.CreatedAt = now;
    copy.LastVerified = now;
    return put(Bucket::Maps, copy.MD5, EncodeMapMeta(copy));
}

Result<std::optional<MapMeta>> DB::GetMap(std::string_view hash) {
    auto raw = get(Bucket::Maps, hash);
    if (!raw) return Fail(raw.error());
    if (!*raw) return std::optional<MapMeta>();
    auto m = DecodeMapMeta(**raw);
    if (!m) return Fail(m.error());
    return std::optional<MapMeta>(std::move(*m));
}

Result<> DB::DeleteMap(std::string_view hash) { return del(Bucket::Maps, hash); }

Result<> DB::PutThumbPNG(std::string_view hash, std::string_view png) { return put(Bucket::Thumbs, hash, png); }

Result<std::optional<std::string>> DB::GetThumbPNG(std::string_view hash) { return get(Bucket::Thumbs, hash); }

Result<> DB::DeleteThumb(std::string_view hash) { return del(Bucket::Thumbs, hash); }

}  // namespace qv::library

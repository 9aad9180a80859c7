// The cache file itself: an SQLite database with one table per bucket.
//
// Nothing in the file is trusted. SQLite runs in its defensive configuration
// with cell size checks, without triggers, views or memory mapping, so a
// damaged page is reported (SQLITE_CORRUPT, SQLITE_NOTADB) instead of being
// followed. A file reported so is renamed aside and replaced by a fresh one,
// at open or at the first statement that meets the damage.
#include "library/cache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include <sqlite3.h>

#include "core/atomic_file.h"
#include "core/log.h"
#include "platform/paths.h"

namespace qv::library {

namespace {

constexpr std::array<const char*, 2> kTables = {"maps", "thumbs"};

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

// What SQLite says about a file that is damaged or is not a database at all
// (a header that forbids writing counts: the file is no use as a cache).
bool isDamage(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_READONLY;
}

// While connecting to a file that could just be opened for writing, every
// failure is the content's fault except those of the disk, the memory or
// another process's locks.
bool isDamageAtConnect(int rc) {
    switch (rc & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_INTERRUPT:
            return false;
        default:
            return true;
    }
}

// The journal files SQLite may keep beside the data file. A stale one must
// never meet a fresh data file.
void removeCompanions(const std::string& file) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

// A failed step: its text, and whether the file itself is to blame.
struct StoreError {
    Error err;
    bool damaged = false;
};

}  // namespace

struct DB::Store {
    std::string file;    // dir/quorvel-cache.db
    std::string marker;  // dir/quorvel-cache.in-use
    int lockFd = -1;
    sqlite3* db = nullptr;
    // Per table: get, put, delete.
    std::array<std::array<sqlite3_stmt*, 3>, 2> stmts{};
    // The "files" table: get and put.
    sqlite3_stmt* getStamp = nullptr;
    sqlite3_stmt* putStamp = nullptr;
    // Stamps of paths in a range, and of every path.
    sqlite3_stmt* stampsIn = nullptr;
    sqlite3_stmt* stampsAll = nullptr;

    ~Store() {
        disconnect();
        if (!marker.empty()) ::unlink(marker.c_str());
        if (lockFd >= 0) ::close(lockFd);  // releases the flock
    }

    void disconnect() {
        for (auto& table : stmts) {
            for (auto*& st : table) {
                sqlite3_finalize(st);
                st = nullptr;
            }
        }
        for (auto** st : {&getStamp, &putStamp, &stampsIn, &stampsAll}) {
            sqlite3_finalize(*st);
            *st = nullptr;
        }
        if (db) sqlite3_close(db);
        db = nullptr;
    }

    StoreError fail(std::string_view what, int rc) const {
        const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return {Error(fmt::format("{} {}: {}", what, file, msg)), isDamage(rc)};
    }

    std::expected<void, StoreError> exec(const char* sql) {
        if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
            auto e = fail("open", rc);
            e.damaged = isDamageAtConnect(rc);
            return std::unexpected(e);
        }
        return {};
    }

    // Opens the data file (creating it with mode 0600), configures the
    // connection and prepares the statements.
    std::expected<void, StoreError> connect() {
        struct stat st{};
        if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return std::unexpected(StoreError{Error(fmt::format("open {}: not a regular file", file)), true});
        }
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return std::unexpected(StoreError{Error(fmt::format("open {}: {}", file, ErrnoText(errno)))});
        ::close(fd);

        int rc = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK) {
            auto e = fail("open", rc);
            disconnect();
            return std::unexpected(e);
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        // Exclusive locking keeps the WAL index in memory (no -shm file);
        // NORMAL synchronous in WAL mode stays consistent across a power
        // loss and skips the flush per commit, which a cache does not need.
        auto r = exec(
            "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA locking_mode=EXCLUSIVE; "
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
            "CREATE TABLE IF NOT EXISTS maps(k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL) WITHOUT ROWID; "
            "CREATE TABLE IF NOT EXISTS thumbs(k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL) WITHOUT ROWID; "
            "CREATE TABLE IF NOT EXISTS files(k BLOB PRIMARY KEY NOT NULL, md5 BLOB NOT NULL, size INTEGER NOT NULL, "
            "mtime_ns INTEGER NOT NULL, ino INTEGER NOT NULL, dev INTEGER NOT NULL) WITHOUT ROWID;");
        if (r) r = prepare();
        if (!r) disconnect();
        return r;
    }

    std::expected<void, StoreError> prepareOne(const std::string& sql, sqlite3_stmt*& out) {
        int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &out, nullptr);
        if (rc == SQLITE_OK) return {};
        // A table of ours that cannot take our statements: a file that is
        // someone else's database counts as damaged.
        auto e = fail("prepare", rc);
        e.damaged = isDamageAtConnect(rc);
        return std::unexpected(e);
    }

    std::expected<void, StoreError> prepare() {
        for (std::size_t t = 0; t < kTables.size(); ++t) {
            const std::string sqls[3] = {
                fmt::format("SELECT v FROM {} WHERE k = ?1", kTables[t]),
                fmt::format("INSERT OR REPLACE INTO {}(k, v) VALUES(?1, ?2)", kTables[t]),
                fmt::format("DELETE FROM {} WHERE k = ?1", kTables[t]),
            };
            for (std::size_t i = 0; i < 3; ++i) {
                if (auto r = prepareOne(sqls[i], stmts[t][i]); !r) return r;
            }
        }
        if (auto r = prepareOne("SELECT md5, size, mtime_ns, ino, dev FROM files WHERE k = ?1", getStamp); !r) return r;
        constexpr const char* kStamps = "SELECT k, md5, size, mtime_ns, ino, dev FROM files";
        if (auto r = prepareOne(fmt::format("{} WHERE k >= ?1 AND k < ?2", kStamps), stampsIn); !r) return r;
        if (auto r = prepareOne(kStamps, stampsAll); !r) return r;
        return prepareOne("INSERT OR REPLACE INTO files(k, md5, size, mtime_ns, ino, dev) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                          putStamp);
    }

    // Moves the damaged file aside and starts a fresh one. One log line.
    Result<> replace(const Error& cause) {
        disconnect();
        auto aside = SetAsideFile(file, "corrupt");
        removeCompanions(file);
        if (!aside) {
            Logf("metadata cache {} is damaged ({}) and could not be moved aside: {}", file, cause.what(),
                 aside.error().what());
            return Fail(aside.error());
        }
        Logf("metadata cache {} is damaged ({}); kept it as {} and started a fresh cache", file, cause.what(), *aside);
        auto r = connect();
        if (!r) return Fail(r.error().err);
        return {};
    }

    // Connects, replacing a damaged file once.
    Result<> connectOrReplace() {
        auto r = connect();
        if (r) return {};
        if (!r.error().damaged) return Fail(r.error().err);
        return replace(r.error().err);
    }
};

Result<std::string> DefaultCacheDir() {
    std::string base = platform::UserCacheDir();
    if (base.empty()) return Fail("cannot find the user cache folder: neither $XDG_CACHE_HOME nor $HOME is set");
    return base + "/Quorvel";
}

Result<std::unique_ptr<DB>> DB::Open(const std::string& dirArg, std::chrono::milliseconds lockWait) {
    std::string dir = dirArg;
    if (dir.empty()) {
        auto d = DefaultCacheDir();
        if (!d) return Fail(d.error());
        dir = *d;
    }
    if (auto r = mkdirAll(dir, 0755); !r) return Fail(r.error());

    auto store = std::make_unique<Store>();
    store->file = dir + "/" + kCacheFileName;
    const std::string lockPath = dir + "/" + kCacheLockName;
    store->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (store->lockFd < 0) return Fail("open {}: {}", lockPath, ErrnoText(errno));

    // The lock is taken on a file of its own that is never renamed, so a
    // damaged data file can be moved aside while the lock is held.
    auto deadline = std::chrono::steady_clock::now() + lockWait;
    while (::flock(store->lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return Fail("lock {}: {}", lockPath, ErrnoText(errno));
        if (std::chrono::steady_clock::now() >= deadline) return Fail("timeout");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Holding the lock, a marker can only be left by a handle whose process
    // died with the cache open: nothing written then is trusted.
    const std::string marker = dir + "/" + kCacheInUseName;
    struct stat st{};
    if (::lstat(marker.c_str(), &st) == 0) {
        Logf("metadata cache {} was in use by a process that ended; starting a fresh cache", store->file);
        if (::lstat(store->file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            (void)SetAsideFile(store->file, "corrupt");
        } else {
            ::unlink(store->file.c_str());
        }
        removeCompanions(store->file);
        ::unlink(marker.c_str());
    }

    if (auto r = store->connectOrReplace(); !r) return Fail(r.error());

    int mfd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (mfd >= 0) {
        std::string pid = std::to_string(::getpid()) + "\n";
        (void)!::write(mfd, pid.data(), pid.size());
        ::close(mfd);
        store->marker = marker;
    }

    std::unique_ptr<DB> db(new DB());
    db->store_ = std::move(store);
    db->basePath_ = dir;
    return db;
}

DB::~DB() { Close(); }

void DB::Close() {
    std::lock_guard lock(mu_);
    store_.reset();
}

namespace {

void bindText(sqlite3_stmt* st, int i, std::string_view v) {
    // A null pointer would bind NULL; an empty key is a zero-length blob.
    sqlite3_bind_blob64(st, i, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC);
}

// Runs a prepared statement to completion (no rows wanted) and resets it.
int stepDone(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

Result<> DB::put(Bucket b, std::span<const std::pair<std::string, std::string>> rows,
                 std::span<const std::pair<std::string, FileStamp>> stamps) {
    std::lock_guard lock(mu_);
    for (int attempt = 0;; ++attempt) {
        if (!store_ || !store_->db) return Fail("cache not open");
        auto& s = *store_;
        sqlite3_stmt* st = s.stmts[std::size_t(b)][1];
        int rc = sqlite3_exec(s.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (std::size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
            bindText(st, 1, rows[i].first);
            bindText(st, 2, rows[i].second);
            rc = stepDone(st);
        }
        for (std::size_t i = 0; rc == SQLITE_OK && i < stamps.size(); ++i) {
            const auto& [path, f] = stamps[i];
            bindText(s.putStamp, 1, path);
            bindText(s.putStamp, 2, f.MD5);
            sqlite3_bind_int64(s.putStamp, 3, f.Size);
            sqlite3_bind_int64(s.putStamp, 4, f.MTimeNS);
            // The identity numbers are unsigned; SQLite keeps their bits.
            sqlite3_bind_int64(s.putStamp, 5, static_cast<sqlite3_int64>(f.Inode));
            sqlite3_bind_int64(s.putStamp, 6, static_cast<sqlite3_int64>(f.Device));
            rc = stepDone(s.putStamp);
        }
        if (rc == SQLITE_OK) rc = sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return {};
        StoreError e = s.fail("write", rc);
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        // The records go into the fresh file that replaces a damaged one.
        if (e.damaged && attempt == 0 && s.replace(e.err)) continue;
        return Fail(e.err);
    }
}

Result<std::optional<std::string>> DB::get(Bucket b, std::string_view key) {
    std::lock_guard lock(mu_);
    if (!store_ || !store_->db) return Fail("cache not open");
    auto& s = *store_;
    sqlite3_stmt* st = s.stmts[std::size_t(b)][0];
    bindText(st, 1, key);
    int rc = sqlite3_step(st);
    std::optional<std::string> out;
    if (rc == SQLITE_ROW) {
        const void* p = sqlite3_column_blob(st, 0);
        int n = sqlite3_column_bytes(st, 0);
        out.emplace(p ? static_cast<const char*>(p) : "", p ? std::size_t(n) : 0);
        rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE) {
        StoreError e = s.fail("read", rc);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        // Whatever the damaged file held is gone; the caller rebuilds it.
        if (e.damaged) {
            if (auto r = s.replace(e.err); !r) return Fail(r.error());
            return std::optional<std::string>();
        }
        return Fail(e.err);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return out;
}

Result<std::optional<FileStamp>> DB::GetFileStamp(std::string_view path) {
    std::lock_guard lock(mu_);
    if (!store_ || !store_->db) return Fail("cache not open");
    auto& s = *store_;
    sqlite3_stmt* st = s.getStamp;
    bindText(st, 1, path);
    int rc = sqlite3_step(st);
    std::optional<FileStamp> out;
    if (rc == SQLITE_ROW) {
        FileStamp f;
        const void* p = sqlite3_column_blob(st, 0);
        f.MD5.assign(p ? static_cast<const char*>(p) : "", p ? std::size_t(sqlite3_column_bytes(st, 0)) : 0);
        f.Size = sqlite3_column_int64(st, 1);
        f.MTimeNS = sqlite3_column_int64(st, 2);
        f.Inode = static_cast<std::uint64_t>(sqlite3_column_int64(st, 3));
        f.Device = static_cast<std::uint64_t>(sqlite3_column_int64(st, 4));
        out = std::move(f);
        rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE) {
        StoreError e = s.fail("read", rc);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (e.damaged) {
            if (auto r = s.replace(e.err); !r) return Fail(r.error());
            return std::optional<FileStamp>();
        }
        return Fail(e.err);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return out;
}

namespace {

// The first key after every key that starts with prefix; empty when there is
// none (a prefix of 0xFF bytes only).
std::string pastPrefix(std::string_view prefix) {
    std::string end(prefix);
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
    if (!end.empty()) end.back() = char(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

std::string_view columnBytes(sqlite3_stmt* st, int i) {
    const void* p = sqlite3_column_blob(st, i);
    return p ? std::string_view(static_cast<const char*>(p), std::size_t(sqlite3_column_bytes(st, i))) : std::string_view();
}

}  // namespace

Result<> DB::ForEachFileStamp(std::string_view prefix, const StampVisitor& fn) {
    std::lock_guard lock(mu_);
    if (!store_ || !store_->db) return Fail("cache not open");
    auto& s = *store_;
    auto failed = [&](sqlite3_stmt* st, int rc) -> Result<> {
        StoreError e = s.fail("read", rc);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        // The caller drops what it was handed: it came from a damaged file.
        if (e.damaged) {
            if (auto r = s.replace(e.err); !r) return Fail(r.error());
        }
        return Fail(e.err);
    };

    // The stamps first, in path order.
    std::vector<std::pair<std::string, FileStamp>> stamps;
    const std::string end = pastPrefix(prefix);
    sqlite3_stmt* st = s.stampsAll;
    if (!end.empty()) {
        st = s.stampsIn;
        bindText(st, 1, prefix);
        bindText(st, 2, end);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const std::string_view path = columnBytes(st, 0);
        if (!path.starts_with(prefix)) continue;
        FileStamp f;
        f.MD5 = columnBytes(st, 1);
        f.Size = sqlite3_column_int64(st, 2);
        f.MTimeNS = sqlite3_column_int64(st, 3);
        f.Inode = static_cast<std::uint64_t>(sqlite3_column_int64(st, 4));
        f.Device = static_cast<std::uint64_t>(sqlite3_column_int64(st, 5));
        stamps.emplace_back(path, std::move(f));
    }
    if (rc != SQLITE_DONE) return failed(st, rc);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);

    // Then their records in hash order: the lookups walk the records' pages
    // once, front to back, instead of jumping about them.
    std::vector<std::size_t> order(stamps.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return stamps[a].second.MD5 < stamps[b].second.MD5; });
    st = s.stmts[std::size_t(Bucket::Maps)][0];
    for (std::size_t i : order) {
        const auto& [path, f] = stamps[i];
        bindText(st, 1, f.MD5);
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const std::string_view record = columnBytes(st, 0);
            fn(path, f, &record);
        } else if (rc == SQLITE_DONE) {
            fn(path, f, nullptr);
        } else {
            return failed(st, rc);
        }
        sqlite3_reset(st);
    }
    sqlite3_clear_bindings(st);
    return {};
}

Result<> DB::del(Bucket b, std::string_view key) {
    std::lock_guard lock(mu_);
    if (!store_ || !store_->db) return Fail("cache not open");
    auto& s = *store_;
    sqlite3_stmt* st = s.stmts[std::size_t(b)][2];
    bindText(st, 1, key);
    int rc = stepDone(st);
    if (rc == SQLITE_OK) return {};
    StoreError e = s.fail("delete", rc);
    if (e.damaged) return s.replace(e.err);  // the fresh file has no such key either
    return Fail(e.err);
}

namespace {

WallTime wallNow() {
    return WallTime(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()));
}

}  // namespace

Result<> DB::PutMap(const MapMeta& m) { return PutMaps(std::span<const MapMeta>(&m, 1)); }

Result<> DB::PutMaps(std::span<const MapMeta> ms) { return PutMapsAndStamps(ms, {}); }

Result<> DB::PutMapsAndStamps(std::span<const MapMeta> ms, std::span<const std::pair<std::string, FileStamp>> stamps) {
    const WallTime now = wallNow();
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(ms.size());
    for (const MapMeta& m : ms) {
        MapMeta copy = m;
        copy.CreatedAt = now;
        copy.LastVerified = now;
        rows.emplace_back(copy.MD5, EncodeMapMeta(copy));
    }
    return put(Bucket::Maps, rows, stamps);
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

Result<> DB::PutThumbPNG(std::string_view hash, std::string_view png) {
    std::pair<std::string, std::string> row{std::string(hash), std::string(png)};
    return put(Bucket::Thumbs, std::span(&row, 1));
}

Result<std::optional<std::string>> DB::GetThumbPNG(std::string_view hash) { return get(Bucket::Thumbs, hash); }

Result<> DB::DeleteThumb(std::string_view hash) { return del(Bucket::Thumbs, hash); }

}  // namespace qv::library

#pragma once
// Where quorvel-server keeps scores and uploaded archives. One small
// interface, two back-ends: SQLite (one file, the default) and PostgreSQL
// (several server processes sharing one database). Every statement is a
// prepared statement with bound parameters. Calls may come from any number
// of threads at once; each back-end hands every call a connection of its own
// from a bounded pool.
//
// What is kept cannot grow without bound: one row per player and map (the
// player's best, with the replay of that play when the server judged it),
// archives under a total quota, a few sign-in tokens per account. Every call
// has a deadline: a
// database that does not answer makes the call fail as "unavailable" (the
// server answers 503) instead of holding its thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::server {

using StoreClock = std::chrono::steady_clock;

// Why a call failed. unavailable: the database did not answer in time, could
// not be reached, or the server is stopping; full: what was to be kept does
// not fit its quota; anything else is a fault of the database itself
// (damaged, missing tables).
struct StoreError {
    std::string message;
    bool unavailable = false;
    bool full = false;
    const std::string& what() const { return message; }
};

template <class T = void>
using StoreResult = std::expected<T, StoreError>;

inline std::unexpected<StoreError> Unavailable(std::string why) { return std::unexpected(StoreError{std::move(why), true}); }
inline std::unexpected<StoreError> Broken(std::string why) { return std::unexpected(StoreError{std::move(why), false}); }
inline std::unexpected<StoreError> Full(std::string why) { return std::unexpected(StoreError{std::move(why), false, true}); }

// One submitted play, as validated.
struct Score {
    std::string beatmapMD5;
    std::string username;
    std::int64_t score = 0;
    std::int64_t perfects = 0, goods = 0, misses = 0;
    std::int64_t combo = 0;
    double accuracy = 0;
    // Set for a play the server judged again from its replay: the replay and
    // the .osu file it was played on are kept with it.
    bool verified = false;
    std::string mods = {};       // "NF,NA"; empty for none (or not known)
    std::int64_t accountId = 0;  // 0: posted without an account
    std::string_view replay = {};   // verified only
    std::string_view beatmap = {};  // verified only
};

// One row of a leaderboard answer.
struct BoardRow {
    std::string username;
    std::int64_t score = 0;
    double accuracy = 0;
    std::int64_t combo = 0;
    std::int64_t replayId = 0;  // 0: no replay kept
    bool verified = false;

    bool operator==(const BoardRow&) const = default;
};

// An account as the store keeps it. Times are Unix seconds.
struct Account {
    std::int64_t id = 0;
    std::string username;      // as registered
    std::string passwordHash;  // Argon2id string form
    std::int64_t joined = 0;
    std::int64_t plays = 0;    // scores accepted from it
};

struct NewAccount {
    std::string username, nameKey;
    std::string email, emailKey;
    std::string passwordHash;
    std::int64_t joined = 0;
};

enum class CreateOutcome { Created, NameTaken, EmailTaken };

// Whether a new play of a player is kept over the one kept so far: a
// verified play over one that is not, else the higher score, else the
// higher accuracy.
inline bool KeptOver(const Score& s, bool keptVerified, std::int64_t keptScore, double keptAccuracy) {
    if (s.verified != keptVerified) return s.verified;
    if (s.score != keptScore) return s.score > keptScore;
    return s.accuracy > keptAccuracy;
}

struct Created {
    CreateOutcome outcome = CreateOutcome::Created;
    std::int64_t id = 0;  // Created only
};

// An uploaded archive, already checked, waiting in an open file.
struct ArchiveUpload {
    std::string md5;
    std::string filename;
    std::string uploader;  // may be empty
    int fd = -1;           // read with pread from offset 0
    std::uint64_t size = 0;
};

enum class PutOutcome { Stored, AlreadyStored, NoRoom };

// A difficulty of a listed set.
struct SetDifficultyRow {
    std::string version;
    double stars = 0;
    std::string md5;  // of its .osu file
    bool operator==(const SetDifficultyRow&) const = default;
};

// What the server read from a stored archive, to list it.
struct NewSet {
    std::string archiveMD5;
    std::string title, artist, creator, tags;
    std::string search;  // the folded text that searches look in
    std::vector<SetDifficultyRow> difficulties;
    std::string preview;  // PNG; empty: none
};

// A listed set. uploaded: Unix seconds.
struct SetRow {
    std::int64_t id = 0;
    std::string title, artist, creator, tags;
    std::uint64_t size = 0;
    std::string archiveMD5, uploader;
    std::int64_t uploaded = 0;
    bool preview = false;
    std::vector<SetDifficultyRow> difficulties;  // by stars, then version
};

struct SetPage {
    std::int64_t total = 0;  // sets that match, on every page
    std::vector<SetRow> sets;
};

// Where a set's archive is: its hash and the sizes of its stored parts.
struct ArchiveLayout {
    std::string md5;
    std::uint64_t size = 0;
    std::vector<std::uint64_t> parts;
};

// A verified kept play, with what the recent plays and an account's best
// show of it. setId: the newest set holding its difficulty (0: none).
struct PlayRow {
    std::int64_t replayId = 0;  // 0: no replay kept
    std::string username, beatmapMD5;
    std::int64_t score = 0;
    double accuracy = 0;
    std::int64_t combo = 0;
    std::int64_t date = 0;  // Unix seconds
    std::int64_t setId = 0;
};

struct RankRow {
    std::string username;
    std::int64_t totalScore = 0;
    std::int64_t maps = 0;
    bool operator==(const RankRow&) const = default;
};

struct RankPage {
    std::int64_t players = 0;  // ranked players in all
    std::vector<RankRow> rows;
};

struct StoreOptions {
    // Longest wait for one statement (and for a connection from the pool).
    std::chrono::milliseconds callTimeout{2000};
    std::chrono::milliseconds connectTimeout{3000};
    // Connections kept at most; a call finding them all in use waits for
    // one until its deadline.
    int maxConnections = 8;
    // A pooled connection unused this long is closed instead of reused.
    std::chrono::seconds idleTimeout{60};
    // While set, connecting gives up (a stop during start-up).
    const std::atomic<bool>* cancel = nullptr;
    // Bytes of kept replays and .osu texts together: a judged play that
    // would pass it is not kept (its call fails as full).
    std::uint64_t maxScoreBytes = std::uint64_t{10} << 30;
};

class Store {
public:
    virtual ~Store() = default;

    // Keeps the player's best for the map: true when s was stored (the
    // first, or better than the kept one: a verified play over one that is
    // not, else a higher score, or the same score with a higher accuracy);
    // false when the kept one stays. A verified play that is stored keeps its
    // replay (the one it replaces is dropped) and its .osu text (once per
    // hash), within StoreOptions::maxScoreBytes (else the call fails as
    // full). Every play of an account counts in its plays, stored or not.
    virtual StoreResult<bool> AddScore(const Score& s) = 0;
    // The text of a kept replay, or an empty optional.
    virtual StoreResult<std::optional<std::string>> ReplayText(std::int64_t id) = 0;
    // The kept .osu text of a hash, or an empty optional.
    virtual StoreResult<std::optional<std::string>> BeatmapText(std::string_view md5) = 0;
    // Bytes of kept replays and .osu texts.
    virtual StoreResult<std::uint64_t> ScoreBytes() = 0;

    // Accounts. Names and e-mail addresses are unique by their keys.
    virtual StoreResult<Created> CreateAccount(const NewAccount& a) = 0;
    // The account whose name key or e-mail key is key.
    virtual StoreResult<std::optional<Account>> FindAccount(std::string_view key) = 0;
    // Keeps a sign-in token's hash for the account, used at now. Tokens
    // unused for longer than maxIdle seconds are dropped, and of the
    // account's tokens only the keep most recently used remain.
    virtual StoreResult<> AddSession(std::string_view tokenHash, std::int64_t accountId, std::int64_t now,
                                     std::int64_t maxIdle, int keep) = 0;
    // The account of a token used within maxIdle seconds before now (the
    // use counts: its idle time starts again); a token past that is dropped.
    virtual StoreResult<std::optional<Account>> SessionAccount(std::string_view tokenHash, std::int64_t now,
                                                              std::int64_t maxIdle) = 0;
    // Drops a token: false when there was none.
    virtual StoreResult<bool> EndSession(std::string_view tokenHash) = 0;

    // Each player's best for the map, best first (ties: higher accuracy,
    // then the earlier submission), at most limit rows.
    virtual StoreResult<std::vector<BoardRow>> Leaderboard(std::string_view md5, int limit) = 0;
    // Stores the archive's bytes under its hash unless that hash is stored
    // already, or unless the stored archives and this one together would
    // pass maxStorage bytes. The bytes are copied in parts: never held
    // whole in memory.
    virtual StoreResult<PutOutcome> PutBeatmap(const ArchiveUpload& u, std::uint64_t maxStorage) = 0;
    // The stored archive's bytes, or an empty optional.
    virtual StoreResult<std::optional<std::string>> BeatmapData(std::string_view md5) = 0;
    // Bytes of all stored archives.
    virtual StoreResult<std::uint64_t> StoredBytes() = 0;
    // Score rows kept for the map (one per player).
    virtual StoreResult<std::int64_t> CountScores(std::string_view md5) = 0;

    // Lists the set of a stored archive, with the uploader and the upload
    // time of the archive's row: its id. A set listed already keeps its id
    // and what it holds. Fails as broken when the archive is not stored.
    virtual StoreResult<std::int64_t> PutSet(const NewSet& set) = 0;
    // Sets whose search text holds every one of the (folded) words, newest
    // first: at most limit from offset, and how many match in all.
    virtual StoreResult<SetPage> FindSets(const std::vector<std::string>& words, std::int64_t offset, int limit) = 0;
    // The archive of a listed set, or an empty optional.
    virtual StoreResult<std::optional<ArchiveLayout>> SetArchive(std::int64_t setId) = 0;
    // A stored archive by its hash, or an empty optional.
    virtual StoreResult<std::optional<ArchiveLayout>> ArchiveOf(std::string_view md5) = 0;
    // length bytes from offset of one stored part of an archive (fewer at
    // its end), read without loading the rest of the part.
    virtual StoreResult<std::string> ArchivePart(std::string_view md5, int part, std::uint64_t offset,
                                                 std::uint64_t length) = 0;
    // A set's preview picture (PNG), or an empty optional.
    virtual StoreResult<std::optional<std::string>> SetPreview(std::int64_t setId) = 0;
    // Stored archives that have no set and were not found unreadable,
    // oldest first: at most limit.
    virtual StoreResult<std::vector<std::string>> UnlistedArchives(int limit) = 0;
    // Marks a stored archive that cannot be listed, so it is read no more.
    virtual StoreResult<> MarkUnlistable(std::string_view md5, std::string_view why) = 0;

    // Verified kept plays, the latest first.
    virtual StoreResult<std::vector<PlayRow>> RecentPlays(int limit) = 0;
    // An account's verified kept plays, best score first (then the higher
    // accuracy, then the earlier).
    virtual StoreResult<std::vector<PlayRow>> AccountBest(std::int64_t accountId, int limit) = 0;
    // Players by the sum of their verified kept scores (one per map), ties
    // by name (bytewise): at most limit from offset.
    virtual StoreResult<RankPage> Rankings(std::int64_t offset, int limit) = 0;

    // Reads the tables the answers come from: fails when the store cannot
    // serve them.
    virtual StoreResult<> Check() = 0;
    // From then on no call waits past `at` for the database (the server is
    // stopping): what has not been answered by then fails as unavailable.
    virtual void AbandonWaitsAt(StoreClock::time_point at) = 0;
    // "sqlite" or "postgresql".
    virtual std::string_view Kind() const = 0;
};

// db: a "postgresql://" or "postgres://" URL (the scheme in any case)
// selects PostgreSQL; anything else is the path of an SQLite file (made when
// missing). The schema is made, or brought up to date, when needed.
Result<std::unique_ptr<Store>> OpenStore(const std::string& db, const StoreOptions& opts = {});

bool IsPostgresURL(std::string_view db);

// A file path or URL with any password replaced by "***", for log lines.
std::string RedactDB(const std::string& db);

Result<std::unique_ptr<Store>> OpenSQLite(const std::string& path, const StoreOptions& opts);
Result<std::unique_ptr<Store>> OpenPostgres(const std::string& url, const StoreOptions& opts);

// The moment after which waits give up: the earlier of the call's deadline
// and the stop's.
class Deadlines {
public:
    void AbandonAt(StoreClock::time_point at) {
        abandonAt_.store(at.time_since_epoch().count(), std::memory_order_release);
    }
    StoreClock::time_point Abandon() const {
        return StoreClock::time_point(StoreClock::duration(abandonAt_.load(std::memory_order_acquire)));
    }
    // Deadline of a call starting now.
    StoreClock::time_point ForCall(std::chrono::milliseconds timeout) const {
        return std::min(StoreClock::now() + timeout, Abandon());
    }

private:
    std::atomic<StoreClock::rep> abandonAt_{StoreClock::time_point::max().time_since_epoch().count()};
};

// Connections made on demand, at most `max` at once, kept for reuse: each
// call borrows one for its whole length, so no two threads share a
// connection. A connection that a call found broken is dropped instead of
// being returned; one left unused past the idle time-out is closed.
template <class Conn>
class ConnectionPool {
public:
    // make(deadline) opens a connection, giving up at the deadline.
    using Factory = std::function<StoreResult<std::unique_ptr<Conn>>(StoreClock::time_point)>;
    ConnectionPool(Factory make, int max, std::chrono::seconds idle) : make_(std::move(make)), max_(max), idle_(idle) {}

    class Lease {
    public:
        Lease(ConnectionPool* pool, std::unique_ptr<Conn> c) : pool_(pool), c_(std::move(c)) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), c_(std::move(o.c_)), broken_(o.broken_) { o.pool_ = nullptr; }
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (pool_) pool_->giveBack(std::move(c_), broken_);
        }
        Conn* operator->() const { return c_.get(); }
        Conn& operator*() const { return *c_; }
        void MarkBroken() { broken_ = true; }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Conn> c_;
        bool broken_ = false;
    };

    StoreResult<Lease> Borrow(StoreClock::time_point deadline) {
        std::unique_lock lk(mu_);
        for (;;) {
            const auto now = StoreClock::now();
            while (!idleConns_.empty()) {
                Idle i = std::move(idleConns_.back());
                idleConns_.pop_back();
                if (now - i.since < idle_) return Lease(this, std::move(i.c));
                --open_;  // too old: closed as it goes out of scope
                lk.unlock();
                i.c.reset();
                lk.lock();
            }
            if (open_ < max_) break;
            if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && idleConns_.empty() && open_ >= max_)
                return Unavailable("no database connection free in time");
        }
        ++open_;
        lk.unlock();
        auto c = make_(deadline);
        if (!c) {
            std::lock_guard g(mu_);
            --open_;
            cv_.notify_one();
            return std::unexpected(c.error());
        }
        return Lease(this, std::move(*c));
    }

private:
    struct Idle {
        std::unique_ptr<Conn> c;
        StoreClock::time_point since;
    };

    void giveBack(std::unique_ptr<Conn> c, bool broken) {
        if (!c) return;
        if (broken) c.reset();  // closed outside the lock
        std::lock_guard lk(mu_);
        if (c) idleConns_.push_back({std::move(c), StoreClock::now()});
        else --open_;
        cv_.notify_one();
    }

    Factory make_;
    const int max_;
    const std::chrono::seconds idle_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Idle> idleConns_;
    int open_ = 0;
};

}  // namespace qv::server

#pragma once
// Where quorvel-server keeps scores and uploaded archives. One small
// interface, two back-ends: SQLite (one file, the default) and PostgreSQL
// (several server processes sharing one database). Every statement is a
// prepared statement with bound parameters. Calls may come from any number
// of threads at once; each back-end hands every call a connection of its own.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::server {

// One submitted play, as validated.
struct Score {
    std::string beatmapMD5;
    std::string username;
    std::int64_t score = 0;
    std::int64_t perfects = 0, goods = 0, misses = 0;
    std::int64_t combo = 0;
    double accuracy = 0;
};

// One row of a leaderboard answer.
struct BoardRow {
    std::string username;
    std::int64_t score = 0;
    double accuracy = 0;
    std::int64_t combo = 0;

    bool operator==(const BoardRow&) const = default;
};

// An uploaded beatmap archive.
struct Upload {
    std::string md5;  // of data
    std::string filename;
    std::string uploader;  // may be empty
    std::string data;
};

class Store {
public:
    virtual ~Store() = default;

    virtual Result<> AddScore(const Score& s) = 0;
    // The best score of each username for the map, best first (ties: higher
    // accuracy, then the earlier submission), at most limit rows.
    virtual Result<std::vector<BoardRow>> Leaderboard(std::string_view md5, int limit) = 0;
    // Stores the archive under its hash; false when that hash was stored already.
    virtual Result<bool> PutBeatmap(const Upload& u) = 0;
    // The stored archive's bytes, or an empty optional.
    virtual Result<std::optional<std::string>> BeatmapData(std::string_view md5) = 0;
    // Every stored score row (every submission) of the map.
    virtual Result<std::int64_t> CountScores(std::string_view md5) = 0;
    // Cheap round trip to the database.
    virtual Result<> Check() = 0;
    // "sqlite" or "postgresql".
    virtual std::string_view Kind() const = 0;
};

// db: a "postgresql://" or "postgres://" URL selects PostgreSQL; anything else
// is the path of an SQLite file (made when missing). The schema is made when
// missing.
Result<std::unique_ptr<Store>> OpenStore(const std::string& db);

// A file path or URL with any password replaced by "***", for log lines.
std::string RedactDB(const std::string& db);

Result<std::unique_ptr<Store>> OpenSQLite(const std::string& path);
Result<std::unique_ptr<Store>> OpenPostgres(const std::string& url);

// Connections made on demand and kept for reuse: each call borrows one for
// its whole length, so no two threads share a connection. A connection that
// a call found broken is dropped instead of being returned.
template <class Conn>
class ConnectionPool {
public:
    using Factory = std::function<Result<std::unique_ptr<Conn>>()>;
    explicit ConnectionPool(Factory make) : make_(std::move(make)) {}

    class Lease {
    public:
        Lease(ConnectionPool* pool, std::unique_ptr<Conn> c) : pool_(pool), c_(std::move(c)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (c_ && !broken_) pool_->giveBack(std::move(c_));
        }
        Conn* operator->() const { return c_.get(); }
        Conn& operator*() const { return *c_; }
        void MarkBroken() { broken_ = true; }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Conn> c_;
        bool broken_ = false;
    };

    Result<Lease> Borrow() {
        {
            std::lock_guard lk(mu_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return Lease(this, std::move(c));
            }
        }
        auto c = make_();
        if (!c) return Fail(c.error());
        return Lease(this, std::move(*c));
    }

private:
    void giveBack(std::unique_ptr<Conn> c) {
        std::lock_guard lk(mu_);
        idle_.push_back(std::move(c));
    }

    Factory make_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace qv::server

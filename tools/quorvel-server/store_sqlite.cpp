// The SQLite back-end: one database file in WAL mode, so readers never wait
// for the writer; writers take turns through the busy time-out.
#include <sqlite3.h>

#include <array>

#include "store.h"

namespace qv::server {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS scores (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    beatmap_md5 TEXT NOT NULL,
    username TEXT NOT NULL,
    score INTEGER NOT NULL,
    perfects INTEGER NOT NULL,
    goods INTEGER NOT NULL,
    misses INTEGER NOT NULL,
    combo INTEGER NOT NULL,
    accuracy REAL NOT NULL,
    submitted_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER))
);
CREATE INDEX IF NOT EXISTS scores_by_map ON scores (beatmap_md5, username, score DESC);
CREATE TABLE IF NOT EXISTS beatmaps (
    md5 TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    uploader TEXT NOT NULL,
    size INTEGER NOT NULL,
    data BLOB NOT NULL,
    uploaded_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER))
);
)sql";

enum Stmt { AddScore, Board, PutMap, GetMap, Count, Check, kStmtCount };

constexpr std::array<const char*, kStmtCount> kSQL = {
    "INSERT INTO scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
    "SELECT username, score, accuracy, combo FROM ("
    " SELECT username, score, accuracy, combo, id,"
    "  ROW_NUMBER() OVER (PARTITION BY username ORDER BY score DESC, accuracy DESC, id ASC) AS rn"
    " FROM scores WHERE beatmap_md5 = ?1) AS best "
    "WHERE rn = 1 ORDER BY score DESC, accuracy DESC, id ASC LIMIT ?2",
    "INSERT INTO beatmaps (md5, filename, uploader, size, data) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (md5) DO NOTHING",
    "SELECT data FROM beatmaps WHERE md5 = ?1",
    "SELECT COUNT(*) FROM scores WHERE beatmap_md5 = ?1",
    "SELECT 1",
};

struct Conn {
    sqlite3* db = nullptr;
    std::array<sqlite3_stmt*, kStmtCount> stmts{};

    ~Conn() {
        for (auto* s : stmts) sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
};

std::string errorOf(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Resets the statement when the call is done with it, whatever happens.
struct Use {
    sqlite3_stmt* s;
    explicit Use(sqlite3_stmt* st) : s(st) {}
    ~Use() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

void bindText(sqlite3_stmt* s, int i, std::string_view v) {
    sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

class SQLiteStore final : public Store {
public:
    explicit SQLiteStore(std::string path) : path_(std::move(path)), pool_([this] { return connect(); }) {}

    Result<> Init() {
        auto c = pool_.Borrow();
        if (!c) return Fail(c.error());
        return {};
    }

    Result<> AddScore(const Score& sc) override {
        return withStmt(AddScore_, [&](sqlite3_stmt* s) -> Result<> {
            bindText(s, 1, sc.beatmapMD5);
            bindText(s, 2, sc.username);
            sqlite3_bind_int64(s, 3, sc.score);
            sqlite3_bind_int64(s, 4, sc.perfects);
            sqlite3_bind_int64(s, 5, sc.goods);
            sqlite3_bind_int64(s, 6, sc.misses);
            sqlite3_bind_int64(s, 7, sc.combo);
            sqlite3_bind_double(s, 8, sc.accuracy);
            if (sqlite3_step(s) != SQLITE_DONE) return fail(s);
            return {};
        });
    }

    Result<std::vector<BoardRow>> Leaderboard(std::string_view md5, int limit) override {
        std::vector<BoardRow> rows;
        auto r = withStmt(Board, [&](sqlite3_stmt* s) -> Result<> {
            bindText(s, 1, md5);
            sqlite3_bind_int(s, 2, limit);
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                BoardRow b;
                b.username.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                  std::size_t(sqlite3_column_bytes(s, 0)));
                b.score = sqlite3_column_int64(s, 1);
                b.accuracy = sqlite3_column_double(s, 2);
                b.combo = sqlite3_column_int64(s, 3);
                rows.push_back(std::move(b));
            }
            if (rc != SQLITE_DONE) return fail(s);
            return {};
        });
        if (!r) return Fail(r.error());
        return rows;
    }

    Result<bool> PutBeatmap(const Upload& u) override {
        bool added = false;
        auto r = withStmt(PutMap, [&](sqlite3_stmt* s) -> Result<> {
            bindText(s, 1, u.md5);
            bindText(s, 2, u.filename);
            bindText(s, 3, u.uploader);
            sqlite3_bind_int64(s, 4, std::int64_t(u.data.size()));
            sqlite3_bind_blob64(s, 5, u.data.data(), u.data.size(), SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) return fail(s);
            added = sqlite3_changes(sqlite3_db_handle(s)) > 0;
            return {};
        });
        if (!r) return Fail(r.error());
        return added;
    }

    Result<std::optional<std::string>> BeatmapData(std::string_view md5) override {
        std::optional<std::string> out;
        auto r = withStmt(GetMap, [&](sqlite3_stmt* s) -> Result<> {
            bindText(s, 1, md5);
            int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                const void* p = sqlite3_column_blob(s, 0);
                out.emplace(static_cast<const char*>(p), std::size_t(sqlite3_column_bytes(s, 0)));
                return {};
            }
            if (rc != SQLITE_DONE) return fail(s);
            return {};
        });
        if (!r) return Fail(r.error());
        return out;
    }

    Result<std::int64_t> CountScores(std::string_view md5) override {
        std::int64_t n = 0;
        auto r = withStmt(Count, [&](sqlite3_stmt* s) -> Result<> {
            bindText(s, 1, md5);
            if (sqlite3_step(s) != SQLITE_ROW) return fail(s);
            n = sqlite3_column_int64(s, 0);
            return {};
        });
        if (!r) return Fail(r.error());
        return n;
    }

    Result<> Check() override {
        return withStmt(Stmt::Check, [&](sqlite3_stmt* s) -> Result<> {
            if (sqlite3_step(s) != SQLITE_ROW) return fail(s);
            return {};
        });
    }

    std::string_view Kind() const override { return "sqlite"; }

private:
    static constexpr Stmt AddScore_ = Stmt::AddScore;

    static std::unexpected<Error> fail(sqlite3_stmt* s) { return Fail("sqlite: {}", errorOf(sqlite3_db_handle(s))); }

    template <class F>
    Result<> withStmt(Stmt which, F&& body) {
        auto c = pool_.Borrow();
        if (!c) return Fail(c.error());
        Use use((*c)->stmts[which]);
        return body(use.s);
    }

    Result<std::unique_ptr<Conn>> connect() {
        auto c = std::make_unique<Conn>();
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path_.c_str(), &c->db, flags, nullptr) != SQLITE_OK)
            return Fail("sqlite: open {}: {}", path_, errorOf(c->db));
        // Writers wait for each other instead of failing at once.
        sqlite3_busy_timeout(c->db, 10000);
        char* err = nullptr;
        auto exec = [&](const char* sql) -> Result<> {
            if (sqlite3_exec(c->db, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
            std::string why = err ? err : errorOf(c->db);
            sqlite3_free(err);
            err = nullptr;
            return Fail("sqlite: {}: {}", path_, why);
        };
        if (auto r = exec("PRAGMA journal_mode=WAL"); !r) return Fail(r.error());
        // WAL keeps the database consistent on a crash; NORMAL may lose the
        // last commits on power loss, which a game leaderboard can bear.
        if (auto r = exec("PRAGMA synchronous=NORMAL"); !r) return Fail(r.error());
        if (auto r = exec(kSchema); !r) return Fail(r.error());
        for (std::size_t i = 0; i < kStmtCount; ++i) {
            if (sqlite3_prepare_v3(c->db, kSQL[i], -1, SQLITE_PREPARE_PERSISTENT, &c->stmts[i], nullptr) != SQLITE_OK)
                return Fail("sqlite: prepare: {}", errorOf(c->db));
        }
        return c;
    }

    std::string path_;
    ConnectionPool<Conn> pool_;
};

}  // namespace

Result<std::unique_ptr<Store>> OpenSQLite(const std::string& path) {
    auto s = std::make_unique<SQLiteStore>(path);
    if (auto r = s->Init(); !r) return Fail(r.error());
    return std::unique_ptr<Store>(std::move(s));
}

}  // namespace qv::server

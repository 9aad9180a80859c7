// The SQLite back-end: one database file in WAL mode, so readers never wait
// for the writer. Writers of this process take turns on a mutex (no busy
// spinning between them); a writer of another process is waited for until
// the call's deadline. Every statement stops at its deadline (a progress
// handler interrupts it), so a stuck file lock or a runaway query never
// holds a thread for long.
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "store.h"

namespace qv::server {
namespace {

// Keeps the server's scores, uploaded beatmap archives, accounts, login sessions and beatmap-set
// listings in one SQLite file behind the Store interface. Each public method runs its body through
// read or write, which set a per-call deadline and borrow a pooled Conn whose prepared statements
// are indexed by the Stmt enum; write also holds the process-wide WriteTurn for the whole body.
// The first connection opened creates the schema and migrates tables of earlier layouts, and every
// connection then registers qv_has_words and prepares all kSQL statements. Archives are written in
// chunks to archive_parts, while verified plays also store a replay and the map's text under a
// running byte budget.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS best_scores (
    beatmap_md5 TEXT NOT NULL,
    username TEXT NOT NULL,
    score INTEGER NOT NULL,
    perfects INTEGER NOT NULL,
    goods INTEGER NOT NULL,
    misses INTEGER NOT NULL,
    combo INTEGER NOT NULL,
    accuracy REAL NOT NULL,
    seq INTEGER NOT NULL,
    submitted_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER)),
    verified INTEGER NOT NULL DEFAULT 0,
    replay_id INTEGER,
    mods TEXT NOT NULL DEFAULT '',
    account_id INTEGER,
    PRIMARY KEY (beatmap_md5, username)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS best_scores_board ON best_scores (beatmap_md5, score DESC, accuracy DESC, seq);
CREATE INDEX IF NOT EXISTS best_scores_seq ON best_scores (seq);
CREATE TABLE IF NOT EXISTS archives (
    md5 TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    uploader TEXT NOT NULL,
    size INTEGER NOT NULL,
    uploaded_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER))
);
CREATE TABLE IF NOT EXISTS archive_parts (
    md5 TEXT NOT NULL,
    part INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (md5, part)
);
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    plays INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL,
    last_used INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS sessions_account ON sessions (account_id, last_used);
CREATE INDEX IF NOT EXISTS sessions_idle ON sessions (last_used);
CREATE TABLE IF NOT EXISTS beatmap_texts (
    md5 TEXT PRIMARY KEY,
    data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS replays (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    beatmap_md5 TEXT NOT NULL,
    username TEXT NOT NULL,
    data BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS replays_player ON replays (beatmap_md5, username);
CREATE TABLE IF NOT EXISTS score_storage (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    bytes INTEGER NOT NULL
);
INSERT OR IGNORE INTO score_storage (id, bytes) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS beatmap_sets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    archive_md5 TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    artist TEXT NOT NULL,
    creator TEXT NOT NULL,
    tags TEXT NOT NULL,
    search TEXT NOT NULL,
    size INTEGER NOT NULL,
    uploader TEXT NOT NULL,
    uploaded_at INTEGER NOT NULL,
    has_preview INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS beatmap_sets_newest ON beatmap_sets (uploaded_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS set_difficulties (
    set_id INTEGER NOT NULL,
    n INTEGER NOT NULL,
    version TEXT NOT NULL,
    stars REAL NOT NULL,
    osu_md5 TEXT NOT NULL,
    PRIMARY KEY (set_id, n)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS set_difficulties_md5 ON set_difficulties (osu_md5);
CREATE TABLE IF NOT EXISTS set_previews (
    set_id INTEGER PRIMARY KEY,
    png BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS unlistable_archives (
    md5 TEXT PRIMARY KEY,
    reason TEXT NOT NULL
);
)sql";

// Once best_scores has every column: what the recent plays, an account's
// best and the rankings read.
constexpr const char* kScoreIndexes = R"sql(
CREATE INDEX IF NOT EXISTS best_scores_verified ON best_scores (verified, seq);
CREATE INDEX IF NOT EXISTS best_scores_account ON best_scores (account_id, verified);
)sql";

// best_scores of the version before accounts: its rows stay, none of them
// verified.
constexpr const char* kMigrateBestScores = R"sql(
ALTER TABLE best_scores ADD COLUMN verified INTEGER NOT NULL DEFAULT 0;
ALTER TABLE best_scores ADD COLUMN replay_id INTEGER;
ALTER TABLE best_scores ADD COLUMN mods TEXT NOT NULL DEFAULT '';
ALTER TABLE best_scores ADD COLUMN account_id INTEGER;
)sql";

// Databases of earlier versions kept every submission in "scores" and whole
// archives in "beatmaps": each player's best and each archive move over.
constexpr const char* kMigrateScores = R"sql(
INSERT OR IGNORE INTO best_scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, seq, submitted_at)
SELECT beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, id, submitted_at FROM (
    SELECT *, ROW_NUMBER() OVER (PARTITION BY beatmap_md5, username ORDER BY score DESC, accuracy DESC, id ASC) AS rn
    FROM scores) WHERE rn = 1;
DROP TABLE scores;
)sql";
// Each old beatmaps row becomes one archives row plus a single part 0 holding the whole blob, so
// migrated parts can be far larger than kPartBytes. INSERT OR IGNORE leaves an md5 already present
// in archives or archive_parts untouched.
constexpr const char* kMigrateArchives = R"sql(
INSERT OR IGNORE INTO archives (md5, filename, uploader, size, uploaded_at)
    SELECT md5, filename, uploader, size, uploaded_at FROM beatmaps;
INSERT OR IGNORE INTO archive_parts (md5, part, data) SELECT md5, 0, data FROM beatmaps;
DROP TABLE beatmaps;
)sql";

// Each name indexes both kSQL and Conn::stmts, so the enum and the kSQL entries must stay in the
// same order, one for one; kStmtCount is the size of both arrays.
enum Stmt {
    AddScoreS, BoardS, HasMapS, SumS, PutMapS, PutPartS, GetPartsS, CountS, CheckS,
    BestOfS, HasTextS, PutTextS, GetTextS, PutReplayS, DropReplaysS, GetReplayS, AddPlayS,
    NewAccountS, TakenS, FindAccountS, PutSessionS, DropIdleS, TrimSessionsS, SessionS, TouchS, EndSessionS,
    ScoreBytesS, AddScoreBytesS, PlayerReplayBytesS, DroppedBytesS,
    SetOfArchiveS, PutSetS, PutDifficultyS, PutPreviewS, CountSetsS, FindSetsS, SetArchiveS, PartSizesS, PartRowS,
    PreviewS, UnlistedS, MarkUnlistableS, RecentS, AccountBestS, RankedPlayersS, RankingsS, ArchiveSizeS,
    kStmtCount
};

// Which of two plays of a player is kept: a verified one over one that is
// not, else the higher score, else the higher accuracy.
#define QV_BETTER(n, o)                                                                                  \
    "(" n ".verified > " o ".verified OR (" n ".verified = " o ".verified AND (" n ".score > " o          \
    ".score OR (" n ".score = " o ".score AND " n ".accuracy > " o ".accuracy))))"

// In the first statement seq is MAX(seq)+1 computed inside the insert, so every stored or
// replacing play gets a seq above all others. On a clash the row is overwritten only when
// QV_BETTER holds, otherwise SQLite changes nothing and upsert sees zero changes. Example: stored
// unverified 950 and new verified 800 gives verified 1 > 0, so the new play replaces it. A
// replacement also takes the new seq, which moves it behind older plays of equal score and
// accuracy on the board.
constexpr std::array<const char*, kStmtCount> kSQL = {
    "INSERT INTO best_scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, seq, verified, "
    "replay_id, mods, account_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, (SELECT IFNULL(MAX(seq), 0) + 1 FROM best_scores), ?9, ?10, ?11, ?12) "
    "ON CONFLICT (beatmap_md5, username) DO UPDATE SET score = excluded.score, perfects = excluded.perfects, "
    "goods = excluded.goods, misses = excluded.misses, combo = excluded.combo, accuracy = excluded.accuracy, "
    "seq = excluded.seq, submitted_at = CAST(strftime('%s','now') AS INTEGER), verified = excluded.verified, "
    "replay_id = excluded.replay_id, mods = excluded.mods, account_id = excluded.account_id "
    "WHERE " QV_BETTER("excluded", "best_scores"),
    "SELECT username, score, accuracy, combo, IFNULL(replay_id, 0), verified FROM best_scores WHERE beatmap_md5 = ?1 "
    "ORDER BY score DESC, accuracy DESC, seq ASC LIMIT ?2",
    "SELECT 1 FROM archives WHERE md5 = ?1",
    "SELECT IFNULL(SUM(size), 0) FROM archives",
    "INSERT INTO archives (md5, filename, uploader, size) VALUES (?1, ?2, ?3, ?4)",
    "INSERT INTO archive_parts (md5, part, data) VALUES (?1, ?2, ?3)",
    "SELECT data FROM archive_parts WHERE md5 = ?1 ORDER BY part",
    "SELECT COUNT(*) FROM best_scores WHERE beatmap_md5 = ?1",
    "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM best_scores LIMIT 1)) + "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM archives LIMIT 1)) + "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM archive_parts LIMIT 1)) + "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM accounts LIMIT 1)) + "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM sessions LIMIT 1)) + "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM replays LIMIT 1))",
    "SELECT verified, score, accuracy FROM best_scores WHERE beatmap_md5 = ?1 AND username = ?2",
    "SELECT 1 FROM beatmap_texts WHERE md5 = ?1",
    "INSERT OR IGNORE INTO beatmap_texts (md5, data) VALUES (?1, ?2)",
    "SELECT data FROM beatmap_texts WHERE md5 = ?1",
    "INSERT INTO replays (beatmap_md5, username, data) VALUES (?1, ?2, ?3)",
    "DELETE FROM replays WHERE beatmap_md5 = ?1 AND username = ?2 AND id IS NOT "
    "(SELECT replay_id FROM best_scores WHERE beatmap_md5 = ?1 AND username = ?2)",
    "SELECT data FROM replays WHERE id = ?1",
    "UPDATE accounts SET plays = plays + 1 WHERE id = ?1",
    "INSERT INTO accounts (username, name_key, email, email_key, password_hash, joined_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING",
    "SELECT EXISTS (SELECT 1 FROM accounts WHERE name_key = ?1), EXISTS (SELECT 1 FROM accounts WHERE email_key = ?2)",
    "SELECT id, username, password_hash, joined_at, plays FROM accounts WHERE name_key = ?1 OR email_key = ?1 LIMIT 1",
    "INSERT OR REPLACE INTO sessions (token_hash, account_id, last_used) VALUES (?1, ?2, ?3)",
    "DELETE FROM sessions WHERE last_used < ?1",
    "DELETE FROM sessions WHERE account_id = ?1 AND token_hash NOT IN "
    "(SELECT token_hash FROM sessions WHERE account_id = ?1 ORDER BY last_used DESC LIMIT ?2)",
    "SELECT a.id, a.username, a.password_hash, a.joined_at, a.plays, s.last_used FROM sessions s "
    "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?1",
    "UPDATE sessions SET last_used = ?2 WHERE token_hash = ?1 AND last_used < ?2",
    "DELETE FROM sessions WHERE token_hash = ?1",
    "SELECT bytes FROM score_storage WHERE id = 1",
    "UPDATE score_storage SET bytes = bytes + ?1 WHERE id = 1",
    "SELECT IFNULL(SUM(length(data)), 0) FROM replays WHERE beatmap_md5 = ?1 AND username = ?2",
    "SELECT IFNULL(SUM(length(data)), 0) FROM replays WHERE beatmap_md5 = ?1 AND username = ?2 AND id IS NOT "
    "(SELECT replay_id FROM best_scores WHERE beatmap_md5 = ?1 AND username = ?2)",
    "SELECT id FROM beatmap_sets WHERE archive_md5 = ?1",
    "INSERT INTO beatmap_sets (archive_md5, title, artist, creator, tags, search, size, uploader, uploaded_at, "
    "has_preview) SELECT md5, ?2, ?3, ?4, ?5, ?6, size, uploader, uploaded_at, ?7 FROM archives WHERE md5 = ?1",
    "INSERT INTO set_difficulties (set_id, n, version, stars, osu_md5) VALUES (?1, ?2, ?3, ?4, ?5)",
    "INSERT INTO set_previews (set_id, png) VALUES (?1, ?2)",
    // qv_has_words(search, words): every word is in the search text.
    "SELECT COUNT(*) FROM beatmap_sets WHERE qv_has_words(search, ?1)",
    "SELECT p.id, p.title, p.artist, p.creator, p.tags, p.size, p.archive_md5, p.uploader, p.uploaded_at, "
    "p.has_preview, d.version, d.stars, d.osu_md5 FROM "
    "(SELECT * FROM beatmap_sets WHERE qv_has_words(search, ?1) ORDER BY uploaded_at DESC, id DESC "
    "LIMIT ?2 OFFSET ?3) p LEFT JOIN set_difficulties d ON d.set_id = p.id "
    "ORDER BY p.uploaded_at DESC, p.id DESC, d.stars, d.version",
    "SELECT s.archive_md5, a.size FROM beatmap_sets s JOIN archives a ON a.md5 = s.archive_md5 WHERE s.id = ?1",
    "SELECT length(data) FROM archive_parts WHERE md5 = ?1 ORDER BY part",
    "SELECT rowid FROM archive_parts WHERE md5 = ?1 AND part = ?2",
    "SELECT png FROM set_previews WHERE set_id = ?1",
    "SELECT a.md5 FROM archives a WHERE NOT EXISTS (SELECT 1 FROM beatmap_sets s WHERE s.archive_md5 = a.md5) "
    "AND NOT EXISTS (SELECT 1 FROM unlistable_archives u WHERE u.md5 = a.md5) ORDER BY a.uploaded_at, a.md5 LIMIT ?1",
    "INSERT OR IGNORE INTO unlistable_archives (md5, reason) VALUES (?1, ?2)",
    // The newest set holding the difficulty, for the play's link.
    "SELECT IFNULL(b.replay_id, 0), b.username, b.beatmap_md5, b.score, b.accuracy, b.combo, b.submitted_at, "
    "IFNULL((SELECT d.set_id FROM set_difficulties d JOIN beatmap_sets s ON s.id = d.set_id "
    "WHERE d.osu_md5 = b.beatmap_md5 ORDER BY s.uploaded_at DESC, s.id DESC LIMIT 1), 0) "
    "FROM best_scores b WHERE b.verified = 1 ORDER BY b.seq DESC LIMIT ?1",
    "SELECT IFNULL(b.replay_id, 0), b.username, b.beatmap_md5, b.score, b.accuracy, b.combo, b.submitted_at, "
    "IFNULL((SELECT d.set_id FROM set_difficulties d JOIN beatmap_sets s ON s.id = d.set_id "
    "WHERE d.osu_md5 = b.beatmap_md5 ORDER BY s.uploaded_at DESC, s.id DESC LIMIT 1), 0) "
    "FROM best_scores b WHERE b.account_id = ?1 AND b.verified = 1 "
    "ORDER BY b.score DESC, b.accuracy DESC, b.seq ASC LIMIT ?2",
    "SELECT COUNT(DISTINCT username) FROM best_scores WHERE verified = 1",
    "SELECT username, SUM(score) AS total, COUNT(*) FROM best_scores WHERE verified = 1 GROUP BY username "
    "ORDER BY total DESC, username ASC LIMIT ?1 OFFSET ?2",
    "SELECT md5, size FROM archives WHERE md5 = ?1",
};
#undef QV_BETTER

// Largest archive_parts row putIn writes: 1 MiB. Example: a 2.5 MiB upload becomes parts 0 and 1
// of 1 MiB each and part 2 of 0.5 MiB.
constexpr std::size_t kPartBytes = 1u << 20;

// One SQLite connection with every kSQL statement prepared on it; the busy and progress handlers
// get a pointer to this object, which read and write refresh before each call.
struct Conn {
    sqlite3* db = nullptr;
    std::array<sqlite3_stmt*, kStmtCount> stmts{};
    // Points at the store's Deadlines, so the store must outlive every Conn.
    const Deadlines* deadlines = nullptr;
    const std::atomic<bool>* cancel = nullptr;  // a stop: lock waits end at once
    // Stays at max between calls, which connect sets after setup, so the handlers then only answer
    // to the abandon time.
    StoreClock::time_point deadline = StoreClock::time_point::max();
    // Counts busy-handler calls in the current call and sets its sleep; read and write reset it to
    // 0.
    int busyRound = 0;

    // Compares with the earlier of the call's own deadline and the store-wide abandon time, so
    // AbandonWaitsAt can end any call sooner than its own deadline.
    bool late() const { return StoreClock::now() >= std::min(deadline, deadlines->Abandon()); }

    // Statements are finalized before the handle is closed; slots a failed connect never filled
    // are null, which sqlite3_finalize accepts.
    ~Conn() {
        for (auto* s : stmts) sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
};

// Another process holds the lock: wait in short steps until the deadline.
int onBusy(void* user, int) {
    // Returning 0 makes SQLite give up with SQLITE_BUSY, which failOf turns into Unavailable.
    auto* c = static_cast<Conn*>(user);
    if (c->late() || (c->cancel && c->cancel->load(std::memory_order_acquire))) return 0;
    // Sleeps 1 ms, then 2 ms, and so on, capped at 10 ms from the tenth round; the first ten
    // rounds wait 55 ms in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + c->busyRound++, 10)));
    return 1;
}

// The search: qv_has_words(text, words) is 1 when every word (a
// std::vector<std::string> bound as a pointer of kWordsType) occurs in the
// text, as bytes: no character of a word means anything special.
constexpr const char* kWordsType = "qv_words";

// The pointer is found only when the caller bound it with sqlite3_bind_pointer and the same
// kWordsType; any other value yields null, and then, as with an empty word list, every row
// matches.
void hasWords(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* words = static_cast<const std::vector<std::string>*>(sqlite3_value_pointer(argv[1], kWordsType));
    // sqlite3_value_text is called before sqlite3_value_bytes so the length is that of the text
    // form; a NULL value reads as empty text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view text(p ? p : "", std::size_t(sqlite3_value_bytes(argv[0])));
    bool all = true;
    if (words)
        for (const auto& w : *words)
            if (text.find(w) == std::string_view::npos) {
                all = false;
                break;
            }
    sqlite3_result_int(ctx, all ? 1 : 0);
}

// Called every few thousand steps of a statement: non-zero interrupts it.
int onProgress(void* user) { return static_cast<Conn*>(user)->late() ? 1 : 0; }

// A null handle after sqlite3_open_v2 means SQLite could not even allocate one.
std::string errorOf(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

std::unexpected<StoreError> failOf(sqlite3* db, std::string_view what) {
    // The extended result code is masked down to its primary code, so every BUSY, LOCKED or
    // INTERRUPT variant is grouped with its base code.
    const int code = db ? (sqlite3_errcode(db) & 0xff) : SQLITE_NOMEM;
    std::string why = fmt::format("sqlite: {}: {}", what, errorOf(db));
    // Lock waits that ran out and statements the progress handler interrupted become Unavailable;
    // every other failure becomes Broken.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT) return Unavailable(std::move(why));
    return Broken(std::move(why));
}

// Resets the statement when the call is done with it, whatever happens.
struct Use {
    // The statement is reset and its bindings cleared when the scope ends, so the next call finds
    // it unbound and not holding read locks; methods that use two statements put the first in an
    // inner block so it is reset before the second runs.
    sqlite3_stmt* s;
    explicit Use(sqlite3_stmt* st) : s(st) {}
    ~Use() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

// SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the string_view's storage need not
// outlive the step. The blob binds elsewhere use SQLITE_STATIC and need their buffer alive until
// the Use resets the statement.
void bindText(sqlite3_stmt* s, int i, std::string_view v) {
    sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Runs one or more statements separated by semicolons; the error text SQLite allocated is freed,
// and failOf reads the message again from the handle.
StoreResult<> exec(Conn& c, const char* sql, std::string_view what) {
    char* err = nullptr;
    if (sqlite3_exec(c.db, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
    sqlite3_free(err);
    return failOf(c.db, what);
}

// One writer at a time, waited for until a deadline. A mutex and a
// condition rather than std::timed_mutex, whose timed lock is a call that
// ThreadSanitizer does not see (each unlock then reads as a fault).
class WriteTurn {
public:
    // The predicate makes spurious wakeups harmless; false means the turn was still held when the
    // deadline came, and then held_ is left as it was.
    bool AcquireUntil(StoreClock::time_point deadline) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_until(lk, deadline, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    // The flag is cleared under the mutex and the notify comes after unlocking; one waiter is
    // woken because only one can take the turn.
    void Release() {
        {
            std::lock_guard lk(mu_);
            held_ = false;
        }
        cv_.notify_one();
    }
    // Releases the turn when it goes.
    struct Held {
        explicit Held(WriteTurn& t) : t_(t) {}
        ~Held() { t_.Release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        WriteTurn& t_;
    };

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
};

class SQLiteStore final : public Store {
public:
    // Connections are opened by the pool through connect, which reads path_, opts_ and deadlines_;
    // pool_ is declared last, so those members are built before it and destroyed after it.
    SQLiteStore(std::string path, const StoreOptions& opts)
        : path_(std::move(path)),
          opts_(opts),
          pool_([this](StoreClock::time_point d) { return connect(d); }, opts.maxConnections, opts.idleTimeout) {}

    // Borrows one connection with connectTimeout so the file is opened, the schema made and every
    // statement prepared before OpenSQLite returns; any failure there is reported by Init.
    Result<> Init() {
        auto c = pool_.Borrow(deadlines_.ForCall(opts_.connectTimeout));
        if (!c) return Fail("{}", c.error().what());
        return {};
    }

    StoreResult<bool> AddScore(const Score& sc) override {
        // A play of no account without a replay is one statement, as it
        // always was; the rest take a transaction.
        if (!sc.verified && sc.accountId == 0) return write([&](Conn& c) { return upsert(c, sc, 0); });
        // Order of the steps: keeps decides whether the stored play stays; if not, a verified play
        // is checked for room, its map text and replay are stored, the row is upserted with the
        // new replay id, and only then are the player's other replays of the map dropped. Dropping
        // before the upsert would delete the new replay, whose id would not yet be the kept one.
        return write([&](Conn& c) -> StoreResult<bool> {
            return transaction<bool>(c, [&]() -> StoreResult<bool> {
                auto kept = keeps(c, sc);
                if (!kept) return std::unexpected(kept.error());
                bool stored = false;
                // When the stored play stays, nothing but the play count is written and the call
                // returns false.
                if (!*kept) {
                    std::int64_t replayId = 0;
                    if (sc.verified) {
                        if (auto r = makeRoom(c, sc); !r) return std::unexpected(r.error());
                        if (auto r = putText(c, sc.beatmapMD5, sc.beatmap); !r) return std::unexpected(r.error());
                        auto id = putReplay(c, sc);
                        if (!id) return std::unexpected(id.error());
                        replayId = *id;
                    }
                    auto up = upsert(c, sc, replayId);
                    // A failed upsert returns its error, which makes transaction roll back the
                    // replay and text just stored.
                    if (!up) return up;
                    stored = *up;
                    if (sc.verified) {
                        if (auto r = dropReplays(c, sc); !r) return std::unexpected(r.error());
                    }
                }
                // The account's play count grows for every submission with an account, whether or
                // not the play was kept.
                if (sc.accountId != 0) {
                    sqlite3_stmt* s = c.stmts[AddPlayS];
                    Use use(s);
                    sqlite3_bind_int64(s, 1, sc.accountId);
                    if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "count the play");
                }
                return stored;
            });
        });
    }

    // An id with no replay row gives an empty optional, not an error.
    StoreResult<std::optional<std::string>> ReplayText(std::int64_t id) override {
        return read([&](Conn& c) -> StoreResult<std::optional<std::string>> {
            sqlite3_stmt* s = c.stmts[GetReplayS];
            Use use(s);
            sqlite3_bind_int64(s, 1, id);
            return oneBlob(c, s, "replay");
        });
    }

    StoreResult<std::optional<std::string>> BeatmapText(std::string_view md5) override {
        return read([&](Conn& c) -> StoreResult<std::optional<std::string>> {
            sqlite3_stmt* s = c.stmts[GetTextS];
            Use use(s);
            bindText(s, 1, md5);
            return oneBlob(c, s, "beatmap text");
        });
    }

    // Reads the running counter in score_storage rather than summing the tables; putText,
    // putReplay and dropReplays keep it current.
    StoreResult<std::uint64_t> ScoreBytes() override {
        return read([&](Conn& c) -> StoreResult<std::uint64_t> { return scoreBytes(c); });
    }

    // The insert runs on its own, outside a transaction; ON CONFLICT DO NOTHING turns a clash on
    // either UNIQUE key into zero changes, and TakenS then says which key is in use.
    StoreResult<Created> CreateAccount(const NewAccount& a) override {
        return write([&](Conn& c) -> StoreResult<Created> {
            {
                sqlite3_stmt* s = c.stmts[NewAccountS];
                Use use(s);
                bindText(s, 1, a.username);
                bindText(s, 2, a.nameKey);
                bindText(s, 3, a.email);
                bindText(s, 4, a.emailKey);
                bindText(s, 5, a.passwordHash);
                sqlite3_bind_int64(s, 6, a.joined);
                if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "create account");
                // The insert's block closes here so its Use resets NewAccountS before TakenS runs.
                if (sqlite3_changes(c.db) > 0) return Created{CreateOutcome::Created, sqlite3_last_insert_rowid(c.db)};
            }
            sqlite3_stmt* s = c.stmts[TakenS];
            Use use(s);
            bindText(s, 1, a.nameKey);
            bindText(s, 2, a.emailKey);
            if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, "create account");
            // The name is tested first, so when both name and email are taken the answer is
            // NameTaken; otherwise it is EmailTaken.
            return Created{sqlite3_column_int(s, 0) ? CreateOutcome::NameTaken : CreateOutcome::EmailTaken, 0};
        });
    }

    // The same key is matched against name_key and email_key, so callers pass the
    // already-normalized key; LIMIT 1 returns at most one account.
    StoreResult<std::optional<Account>> FindAccount(std::string_view key) override {
        return read([&](Conn& c) -> StoreResult<std::optional<Account>> {
            sqlite3_stmt* s = c.stmts[FindAccountS];
            Use use(s);
            bindText(s, 1, key);
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) return std::optional<Account>();
            if (rc != SQLITE_ROW) return failOf(c.db, "find account");
            return std::optional<Account>(accountOf(s));
        });
    }

    // Three statements in one transaction: sessions of every account idle longer than maxIdle go,
    // the token is stored, and the account keeps only its keep most recently used sessions. INSERT
    // OR REPLACE gives a reused token hash the new account and time. Example: keep 3 and three
    // sessions before the call leaves the three newest of the four. keep 0 deletes all of the
    // account's sessions, the new one included; a negative keep means no limit in SQLite.
    StoreResult<> AddSession(std::string_view tokenHash, std::int64_t accountId, std::int64_t now,
                             std::int64_t maxIdle, int keep) override {
        return write([&](Conn& c) -> StoreResult<> {
            return transaction<void>(c, [&]() -> StoreResult<> {
                {
                    sqlite3_stmt* s = c.stmts[DropIdleS];
                    Use use(s);
                    // Only rows with last_used strictly below now - maxIdle are dropped, the same
                    // boundary SessionAccount uses.
                    sqlite3_bind_int64(s, 1, now - maxIdle);
                    if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "drop idle sessions");
                }
                {
                    sqlite3_stmt* s = c.stmts[PutSessionS];
                    Use use(s);
                    bindText(s, 1, tokenHash);
                    sqlite3_bind_int64(s, 2, accountId);
                    sqlite3_bind_int64(s, 3, now);
                    if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "add session");
                }
                sqlite3_stmt* s = c.stmts[TrimSessionsS];
                Use use(s);
                sqlite3_bind_int64(s, 1, accountId);
                sqlite3_bind_int(s, 2, keep);
                if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "trim sessions");
                return {};
            });
        });
    }

    // The read and any later write are separate calls, so the read takes no write turn; lastUsed
    // is captured by the read's lambda. An expired token is ended and reported as no account.
    StoreResult<std::optional<Account>> SessionAccount(std::string_view tokenHash, std::int64_t now,
                                                       std::int64_t maxIdle) override {
        std::int64_t lastUsed = 0;
        auto found = read([&](Conn& c) -> StoreResult<std::optional<Account>> {
            sqlite3_stmt* s = c.stmts[SessionS];
            Use use(s);
            bindText(s, 1, tokenHash);
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) return std::optional<Account>();
            if (rc != SQLITE_ROW) return failOf(c.db, "session");
            lastUsed = sqlite3_column_int64(s, 5);
            return std::optional<Account>(accountOf(s));
        });
        if (!found || !*found) return found;
        // Example: maxIdle 3600, now 10000 and lastUsed 6399 is expired; lastUsed 6400 is still
        // valid.
        if (lastUsed < now - maxIdle) {
            if (auto r = EndSession(tokenHash); !r) return std::unexpected(r.error());
            return std::optional<Account>();
        }
        // Written at most once a minute per token: reads stay reads.
        if (now - lastUsed >= kTouchEvery) {
            auto r = write([&](Conn& c) -> StoreResult<> {
                sqlite3_stmt* s = c.stmts[TouchS];
                Use use(s);
                bindText(s, 1, tokenHash);
                sqlite3_bind_int64(s, 2, now);
                if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "touch session");
                return {};
            });
            if (!r) return std::unexpected(r.error());
        }
        return found;
    }

    // Returns false for a token that was not stored.
    StoreResult<bool> EndSession(std::string_view tokenHash) override {
        return write([&](Conn& c) -> StoreResult<bool> {
            sqlite3_stmt* s = c.stmts[EndSessionS];
            Use use(s);
            bindText(s, 1, tokenHash);
            if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "end session");
            return sqlite3_changes(c.db) > 0;
        });
    }

    // verified is returned but does not affect the order: score, then accuracy, then the earliest
    // seq. A play without a replay has replayId 0.
    StoreResult<std::vector<BoardRow>> Leaderboard(std::string_view md5, int limit) override {
        return read([&](Conn& c) -> StoreResult<std::vector<BoardRow>> {
            sqlite3_stmt* s = c.stmts[BoardS];
            Use use(s);
            bindText(s, 1, md5);
            sqlite3_bind_int(s, 2, limit);
            std::vector<BoardRow> rows;
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                BoardRow b;
                b.username.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                  std::size_t(sqlite3_column_bytes(s, 0)));
                b.score = sqlite3_column_int64(s, 1);
                b.accuracy = sqlite3_column_double(s, 2);
                b.combo = sqlite3_column_int64(s, 3);
                b.replayId = sqlite3_column_int64(s, 4);
                b.verified = sqlite3_column_int(s, 5) != 0;
                rows.push_back(std::move(b));
            }
            if (rc != SQLITE_DONE) return failOf(c.db, "leaderboard");
            return rows;
        });
    }

    // BEGIN IMMEDIATE takes the write lock before putIn checks the stored total, so no other
    // writer can add an archive between the size check and the inserts. Only Stored commits;
    // AlreadyStored, NoRoom and errors roll back, and the result of ROLLBACK is ignored.
    StoreResult<PutOutcome> PutBeatmap(const ArchiveUpload& u, std::uint64_t maxStorage) override {
        return write([&](Conn& c) -> StoreResult<PutOutcome> {
            if (auto r = exec(c, "BEGIN IMMEDIATE", "begin"); !r) return std::unexpected(r.error());
            auto out = putIn(c, u, maxStorage);
            if (out && *out == PutOutcome::Stored) {
                if (auto r = exec(c, "COMMIT", "commit"); !r) {
                    exec(c, "ROLLBACK", "rollback");
                    return std::unexpected(r.error());
                }
                return out;
            }
            exec(c, "ROLLBACK", "rollback");
            return out;
        });
    }

    // Joins the parts in part order into one string held in memory; no part rows gives an empty
    // optional, which is also what an archive stored with zero parts yields.
    StoreResult<std::optional<std::string>> BeatmapData(std::string_view md5) override {
        return read([&](Conn& c) -> StoreResult<std::optional<std::string>> {
            sqlite3_stmt* s = c.stmts[GetPartsS];
            Use use(s);
            bindText(s, 1, md5);
            std::optional<std::string> out;
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                if (!out) out.emplace();
                out->append(static_cast<const char*>(sqlite3_column_blob(s, 0)), std::size_t(sqlite3_column_bytes(s, 0)));
            }
            if (rc != SQLITE_DONE) return failOf(c.db, "archive");
            return out;
        });
    }

    // Sums the sizes declared in archives, not the bytes of the parts.
    StoreResult<std::uint64_t> StoredBytes() override {
        return read([&](Conn& c) -> StoreResult<std::uint64_t> { return sum(c); });
    }

    // best_scores holds one row per player and map, so this counts players with a play on the map.
    StoreResult<std::int64_t> CountScores(std::string_view md5) override {
        return read([&](Conn& c) -> StoreResult<std::int64_t> {
            sqlite3_stmt* s = c.stmts[CountS];
            Use use(s);
            bindText(s, 1, md5);
            if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, "count");
            return sqlite3_column_int64(s, 0);
        });
    }


    // Listing is once per archive: when a set already names the archive its id is returned and the
    // new title, difficulties and preview are not written.
    StoreResult<std::int64_t> PutSet(const NewSet& set) override {
        return write([&](Conn& c) -> StoreResult<std::int64_t> {
            return transaction<std::int64_t>(c, [&]() -> StoreResult<std::int64_t> {
                {
                    sqlite3_stmt* s = c.stmts[SetOfArchiveS];
                    Use use(s);
                    bindText(s, 1, set.archiveMD5);
                    const int rc = sqlite3_step(s);
                    if (rc == SQLITE_ROW) return sqlite3_column_int64(s, 0);
                    if (rc != SQLITE_DONE) return failOf(c.db, "set lookup");
                }
                std::int64_t id = 0;
                {
                    // The insert copies size, uploader and upload time from the archives row, so
                    // zero changes means no archive with that md5 is stored; the Broken result
                    // makes transaction roll back.
                    sqlite3_stmt* s = c.stmts[PutSetS];
                    Use use(s);
                    bindText(s, 1, set.archiveMD5);
                    bindText(s, 2, set.title);
                    bindText(s, 3, set.artist);
                    bindText(s, 4, set.creator);
                    bindText(s, 5, set.tags);
                    bindText(s, 6, set.search);
                    sqlite3_bind_int(s, 7, set.preview.empty() ? 0 : 1);
                    if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "list set");
                    if (sqlite3_changes(c.db) == 0) return Broken("list set: the archive is not stored");
                    id = sqlite3_last_insert_rowid(c.db);
                }
                // n is the difficulty's position in set.difficulties, which together with set_id
                // is the row's key.
                for (std::size_t i = 0; i < set.difficulties.size(); ++i) {
                    const auto& d = set.difficulties[i];
                    sqlite3_stmt* s = c.stmts[PutDifficultyS];
                    Use use(s);
                    sqlite3_bind_int64(s, 1, id);
                    sqlite3_bind_int64(s, 2, sqlite3_int64(i));
                    bindText(s, 3, d.version);
                    sqlite3_bind_double(s, 4, d.stars);
                    bindText(s, 5, d.md5);
                    if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "list difficulty");
                }
                if (!set.preview.empty()) {
                    sqlite3_stmt* s = c.stmts[PutPreviewS];
                    Use use(s);
                    sqlite3_bind_int64(s, 1, id);
                    // SQLITE_STATIC: the preview bytes must stay alive until the Use resets this
                    // statement, which happens before the lambda returns.
                    sqlite3_bind_blob64(s, 2, set.preview.data(), set.preview.size(), SQLITE_STATIC);
                    if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "store preview");
                }
                return id;
            });
        });
    }

    // The total and the page would disagree if a set were listed between the two queries; a
    // deferred read transaction makes both see the same snapshot. The result of COMMIT or ROLLBACK
    // is ignored.
    StoreResult<SetPage> FindSets(const std::vector<std::string>& words, std::int64_t offset, int limit) override {
        return read([&](Conn& c) -> StoreResult<SetPage> {
            // One snapshot for the count and the page.
            if (auto r = exec(c, "BEGIN", "begin"); !r) return std::unexpected(r.error());
            auto out = findSets(c, words, offset, limit);
            exec(c, out ? "COMMIT" : "ROLLBACK", "end");
            return out;
        });
    }

    // Both queries of layoutOf run in one read snapshot, so the part sizes belong to the archive
    // just found.
    StoreResult<std::optional<ArchiveLayout>> SetArchive(std::int64_t setId) override {
        return read([&](Conn& c) -> StoreResult<std::optional<ArchiveLayout>> {
            if (auto r = exec(c, "BEGIN", "begin"); !r) return std::unexpected(r.error());
            auto out = setArchive(c, setId);
            exec(c, out ? "COMMIT" : "ROLLBACK", "end");
            return out;
        });
    }

    // Same as SetArchive but found by hash; an md5 not in archives gives an empty optional.
    StoreResult<std::optional<ArchiveLayout>> ArchiveOf(std::string_view md5) override {
        return read([&](Conn& c) -> StoreResult<std::optional<ArchiveLayout>> {
            if (auto r = exec(c, "BEGIN", "begin"); !r) return std::unexpected(r.error());
            sqlite3_stmt* s = c.stmts[ArchiveSizeS];
            Use use(s);
            bindText(s, 1, md5);
            auto out = layoutOf(c, s);
            exec(c, out ? "COMMIT" : "ROLLBACK", "end");
            return out;
        });
    }

    // The part's rowid is looked up first because sqlite3_blob_open addresses a row by rowid;
    // archive_parts is an ordinary rowid table, so it has one.
    StoreResult<std::string> ArchivePart(std::string_view md5, int part, std::uint64_t offset,
                                         std::uint64_t length) override {
        return read([&](Conn& c) -> StoreResult<std::string> {
            sqlite3_int64 row = 0;
            {
                sqlite3_stmt* s = c.stmts[PartRowS];
                Use use(s);
                bindText(s, 1, md5);
                sqlite3_bind_int(s, 2, part);
                const int rc = sqlite3_step(s);
                if (rc == SQLITE_DONE) return Broken("archive part: not stored");
                if (rc != SQLITE_ROW) return failOf(c.db, "archive part");
                row = sqlite3_column_int64(s, 0);
            }
            // Incremental blob I/O: only the bytes asked for are read, even
            // of a part holding a whole archive of an earlier version.
            sqlite3_blob* b = nullptr;
            // Flag 0 opens the blob read-only; b is closed on failure as well, and closing a null
            // handle does nothing.
            if (sqlite3_blob_open(c.db, "main", "archive_parts", "data", row, 0, &b) != SQLITE_OK) {
                sqlite3_blob_close(b);
                return failOf(c.db, "archive part");
            }
            const std::uint64_t have = std::uint64_t(sqlite3_blob_bytes(b));
            // The range is clipped to the part. Example: a part of 1048576 bytes, offset 1048000
            // and length 4096 gives n = 576; an offset at or past the end gives an empty string
            // and no read.
            const std::uint64_t n = offset >= have ? 0 : std::min(length, have - offset);
            std::string out(std::size_t(n), '\0');
            const int rc = n ? sqlite3_blob_read(b, out.data(), int(n), int(offset)) : SQLITE_OK;
            sqlite3_blob_close(b);
            if (rc != SQLITE_OK) return failOf(c.db, "archive part");
            return out;
        });
    }

    // A set with no stored preview gives an empty optional.
    StoreResult<std::optional<std::string>> SetPreview(std::int64_t setId) override {
        return read([&](Conn& c) -> StoreResult<std::optional<std::string>> {
            sqlite3_stmt* s = c.stmts[PreviewS];
            Use use(s);
            sqlite3_bind_int64(s, 1, setId);
            return oneBlob(c, s, "preview");
        });
    }

    // Oldest uploads first, tied by md5, up to limit: archives with no listed set that were not
    // marked unlistable.
    StoreResult<std::vector<std::string>> UnlistedArchives(int limit) override {
        return read([&](Conn& c) -> StoreResult<std::vector<std::string>> {
            sqlite3_stmt* s = c.stmts[UnlistedS];
            Use use(s);
            sqlite3_bind_int(s, 1, limit);
            std::vector<std::string> out;
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(text(s, 0));
            if (rc != SQLITE_DONE) return failOf(c.db, "unlisted archives");
            return out;
        });
    }

    // INSERT OR IGNORE keeps the first reason given for an md5; marking it again changes nothing
    // and still succeeds.
    StoreResult<> MarkUnlistable(std::string_view md5, std::string_view why) override {
        return write([&](Conn& c) -> StoreResult<> {
            sqlite3_stmt* s = c.stmts[MarkUnlistableS];
            Use use(s);
            bindText(s, 1, md5);
            bindText(s, 2, why);
            if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "mark archive");
            return {};
        });
    }

    // Verified plays only, newest seq first; setId is the newest set listing that difficulty, or 0
    // when no set does.
    StoreResult<std::vector<PlayRow>> RecentPlays(int limit) override {
        return read([&](Conn& c) -> StoreResult<std::vector<PlayRow>> {
            sqlite3_stmt* s = c.stmts[RecentS];
            Use use(s);
            sqlite3_bind_int(s, 1, limit);
            return plays(c, s);
        });
    }

    // The account's verified plays, ordered like the leaderboard, with the same setId lookup as
    // RecentPlays.
    StoreResult<std::vector<PlayRow>> AccountBest(std::int64_t accountId, int limit) override {
        return read([&](Conn& c) -> StoreResult<std::vector<PlayRow>> {
            sqlite3_stmt* s = c.stmts[AccountBestS];
            Use use(s);
            sqlite3_bind_int64(s, 1, accountId);
            sqlite3_bind_int(s, 2, limit);
            return plays(c, s);
        });
    }

    // The player count and the page are read in one snapshot so they agree. Rows total the kept
    // verified scores per username, ties broken by username.
    StoreResult<RankPage> Rankings(std::int64_t offset, int limit) override {
        return read([&](Conn& c) -> StoreResult<RankPage> {
            if (auto r = exec(c, "BEGIN", "begin"); !r) return std::unexpected(r.error());
            auto out = rankings(c, offset, limit);
            exec(c, out ? "COMMIT" : "ROLLBACK", "end");
            return out;
        });
    }

    // CheckS reads at most one row from each of six tables, so a missing table or an unreadable
    // file fails the step; the sum it returns is not used.
    StoreResult<> Check() override {
        return read([&](Conn& c) -> StoreResult<> {
            sqlite3_stmt* s = c.stmts[CheckS];
            Use use(s);
            if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, "check");
            return {};
        });
    }

    // Moves the abandon time every Conn::late compares with, so busy waits stop at it and running
    // statements are interrupted at the next progress check.
    void AbandonWaitsAt(StoreClock::time_point at) override { deadlines_.AbandonAt(at); }

    std::string_view Kind() const override { return "sqlite"; }

private:
    // A token's last use is written again once it is this old (seconds).
    static constexpr std::int64_t kTouchEvery = 60;

    // FindAccountS and SessionS return the account in columns 0 to 4 in the same order, so both
    // use this; SessionS's column 5 is read by the caller.
    static Account accountOf(sqlite3_stmt* s) {
        Account a;
        a.id = sqlite3_column_int64(s, 0);
        a.username.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), std::size_t(sqlite3_column_bytes(s, 1)));
        a.passwordHash.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                              std::size_t(sqlite3_column_bytes(s, 2)));
        a.joined = sqlite3_column_int64(s, 3);
        a.plays = sqlite3_column_int64(s, 4);
        return a;
    }

    // A NULL column gives a null pointer and 0 bytes, which becomes an empty string.
    static std::string text(sqlite3_stmt* s, int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        return std::string(p ? p : "", std::size_t(sqlite3_column_bytes(s, col)));
    }

    // RecentS and AccountBestS share this column layout; the caller binds the statement and its
    // Use resets it.
    static StoreResult<std::vector<PlayRow>> plays(Conn& c, sqlite3_stmt* s) {
        std::vector<PlayRow> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            PlayRow p;
            p.replayId = sqlite3_column_int64(s, 0);
            p.username = text(s, 1);
            p.beatmapMD5 = text(s, 2);
            p.score = sqlite3_column_int64(s, 3);
            p.accuracy = sqlite3_column_double(s, 4);
            p.combo = sqlite3_column_int64(s, 5);
            p.date = sqlite3_column_int64(s, 6);
            p.setId = sqlite3_column_int64(s, 7);
            out.push_back(std::move(p));
        }
        if (rc != SQLITE_DONE) return failOf(c.db, "plays");
        return out;
    }

    // The word list goes in as a pointer with kWordsType and no destructor, so SQLite never frees
    // it; the caller's vector outlives both statements.
    StoreResult<SetPage> findSets(Conn& c, const std::vector<std::string>& words, std::int64_t offset, int limit) {
        SetPage page;
        {
            sqlite3_stmt* s = c.stmts[CountSetsS];
            Use use(s);
            sqlite3_bind_pointer(s, 1, const_cast<std::vector<std::string>*>(&words), kWordsType, nullptr);
            if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, "count sets");
            page.total = sqlite3_column_int64(s, 0);
        }
        sqlite3_stmt* s = c.stmts[FindSetsS];
        Use use(s);
        // LIMIT and OFFSET apply to sets inside the subquery, so a page holds limit sets whatever
        // their number of difficulties; total counts every match, regardless of offset and limit.
        sqlite3_bind_pointer(s, 1, const_cast<std::vector<std::string>*>(&words), kWordsType, nullptr);
        sqlite3_bind_int(s, 2, limit);
        sqlite3_bind_int64(s, 3, offset);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const std::int64_t id = sqlite3_column_int64(s, 0);
            // The outer ORDER BY keeps the rows of one set next to each other, so a new SetRow
            // starts only when the id changes; a different order would split a set into several
            // entries.
            if (page.sets.empty() || page.sets.back().id != id) {
                SetRow r;
                r.id = id;
                r.title = text(s, 1);
                r.artist = text(s, 2);
                r.creator = text(s, 3);
                r.tags = text(s, 4);
                r.size = std::uint64_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 5)));
                r.archiveMD5 = text(s, 6);
                r.uploader = text(s, 7);
                r.uploaded = sqlite3_column_int64(s, 8);
                r.preview = sqlite3_column_int(s, 9) != 0;
                page.sets.push_back(std::move(r));
            }
            // The LEFT JOIN gives a set with no difficulties one row with NULL difficulty columns,
            // which adds no entry.
            if (sqlite3_column_type(s, 10) != SQLITE_NULL)
                page.sets.back().difficulties.push_back({text(s, 10), sqlite3_column_double(s, 11), text(s, 12)});
        }
        if (rc != SQLITE_DONE) return failOf(c.db, "find sets");
        return page;
    }

    // The caller's transaction covers this lookup; the statement is bound here and layoutOf steps
    // it.
    StoreResult<std::optional<ArchiveLayout>> setArchive(Conn& c, std::int64_t setId) {
        sqlite3_stmt* s = c.stmts[SetArchiveS];
        Use use(s);
        sqlite3_bind_int64(s, 1, setId);
        return layoutOf(c, s);
    }

    // The layout of the archive the stepped statement names (hash, size).
    StoreResult<std::optional<ArchiveLayout>> layoutOf(Conn& c, sqlite3_stmt* found) {
        // found is stepped once and left to the caller's Use to reset. Part sizes follow part
        // order, negative values clamped to 0; an archive row without parts gives an empty parts
        // list.
        ArchiveLayout a;
        {
            sqlite3_stmt* s = found;
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) return std::optional<ArchiveLayout>();
            if (rc != SQLITE_ROW) return failOf(c.db, "set archive");
            a.md5 = text(s, 0);
            a.size = std::uint64_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 1)));
        }
        sqlite3_stmt* s = c.stmts[PartSizesS];
        Use use(s);
        bindText(s, 1, a.md5);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            a.parts.push_back(std::uint64_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 0))));
        if (rc != SQLITE_DONE) return failOf(c.db, "archive parts");
        return std::optional<ArchiveLayout>(std::move(a));
    }

    // page.players counts every username with a verified play, while rows holds only the requested
    // page.
    StoreResult<RankPage> rankings(Conn& c, std::int64_t offset, int limit) {
        RankPage page;
        {
            sqlite3_stmt* s = c.stmts[RankedPlayersS];
            Use use(s);
            if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, "ranked players");
            page.players = sqlite3_column_int64(s, 0);
        }
        sqlite3_stmt* s = c.stmts[RankingsS];
        Use use(s);
        sqlite3_bind_int(s, 1, limit);
        sqlite3_bind_int64(s, 2, offset);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            page.rows.push_back({text(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)});
        if (rc != SQLITE_DONE) return failOf(c.db, "rankings");
        return page;
    }

    // Tells a missing row (empty optional) from a stored empty blob, for which SQLite returns a
    // null pointer that becomes an empty string.
    static StoreResult<std::optional<std::string>> oneBlob(Conn& c, sqlite3_stmt* s, std::string_view what) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return std::optional<std::string>();
        if (rc != SQLITE_ROW) return failOf(c.db, what);
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
        return std::optional<std::string>(std::string(p ? p : "", std::size_t(sqlite3_column_bytes(s, 0))));
    }

    // body in a transaction of its own: committed when it succeeds.
    template <class T, class F>
    StoreResult<T> transaction(Conn& c, F&& body) {
        // BEGIN IMMEDIATE takes the write lock up front, so waiting for another process's writer
        // happens here, not halfway through body. The caller must not have a transaction open:
        // SQLite does not nest BEGIN.
        if (auto r = exec(c, "BEGIN IMMEDIATE", "begin"); !r) return std::unexpected(r.error());
        auto out = body();
        if (out) {
            // A failed COMMIT replaces the body's result with the commit error and falls through
            // to ROLLBACK; the rollback's own result is ignored.
            if (auto r = exec(c, "COMMIT", "commit"); r) return out;
            else out = std::unexpected(r.error());
        }
        exec(c, "ROLLBACK", "rollback");
        return out;
    }

    // Whether the player's kept play stays over sc.
    StoreResult<bool> keeps(Conn& c, const Score& sc) {
        // No stored row means false, so the new play is stored; otherwise the answer is the
        // negation of KeptOver given sc and the stored row's verified flag, score and accuracy.
        sqlite3_stmt* s = c.stmts[BestOfS];
        Use use(s);
        bindText(s, 1, sc.beatmapMD5);
        bindText(s, 2, sc.username);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) return failOf(c.db, "kept score");
        return !KeptOver(sc, sqlite3_column_int(s, 0) != 0, sqlite3_column_int64(s, 1), sqlite3_column_double(s, 2));
    }

    // A replay id or account id of 0 is stored as NULL. The result is whether the row was inserted
    // or replaced: zero changes means the ON CONFLICT condition kept the stored play.
    StoreResult<bool> upsert(Conn& c, const Score& sc, std::int64_t replayId) {
        sqlite3_stmt* s = c.stmts[AddScoreS];
        Use use(s);
        bindText(s, 1, sc.beatmapMD5);
        bindText(s, 2, sc.username);
        sqlite3_bind_int64(s, 3, sc.score);
        sqlite3_bind_int64(s, 4, sc.perfects);
        sqlite3_bind_int64(s, 5, sc.goods);
        sqlite3_bind_int64(s, 6, sc.misses);
        sqlite3_bind_int64(s, 7, sc.combo);
        sqlite3_bind_double(s, 8, sc.accuracy);
        sqlite3_bind_int(s, 9, sc.verified ? 1 : 0);
        if (replayId) sqlite3_bind_int64(s, 10, replayId);
        else sqlite3_bind_null(s, 10);
        bindText(s, 11, sc.mods);
        if (sc.accountId) sqlite3_bind_int64(s, 12, sc.accountId);
        else sqlite3_bind_null(s, 12);
        if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "add score");
        return sqlite3_changes(c.db) > 0;
    }

    // With sc null no parameters are bound, as ScoreBytesS takes none; a negative result is
    // clamped to 0.
    StoreResult<std::uint64_t> oneCount(Conn& c, Stmt which, const Score* sc, std::string_view what) {
        sqlite3_stmt* s = c.stmts[which];
        Use use(s);
        if (sc) {
            bindText(s, 1, sc->beatmapMD5);
            bindText(s, 2, sc->username);
        }
        if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, what);
        return std::uint64_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 0)));
    }

    StoreResult<std::uint64_t> scoreBytes(Conn& c) { return oneCount(c, ScoreBytesS, nullptr, "score storage"); }

    // delta is negative when replays are dropped.
    StoreResult<> addScoreBytes(Conn& c, std::int64_t delta) {
        sqlite3_stmt* s = c.stmts[AddScoreBytesS];
        Use use(s);
        sqlite3_bind_int64(s, 1, delta);
        if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "score storage");
        return {};
    }

    StoreResult<bool> hasText(Conn& c, std::string_view md5) {
        sqlite3_stmt* s = c.stmts[HasTextS];
        Use use(s);
        bindText(s, 1, md5);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) return failOf(c.db, "beatmap text lookup");
        return false;
    }

    // Whether sc's replay (and its .osu text, when new) fit beside what is
    // kept, the player's replay it replaces aside.
    StoreResult<> makeRoom(Conn& c, const Score& sc) {
        // The player's replays for the map are counted as freed because dropReplays removes all of
        // them once the new one is kept. Example: used 900, replaced 100, replay 150, new text 50
        // and a limit of 1000 give 900 - 100 + 200 = 1000, which fits; one byte more is Full. min
        // keeps the subtraction from wrapping when replaced exceeds used.
        auto used = scoreBytes(c);
        if (!used) return std::unexpected(used.error());
        auto has = hasText(c, sc.beatmapMD5);
        if (!has) return std::unexpected(has.error());
        auto replaced = oneCount(c, PlayerReplayBytesS, &sc, "kept replay");
        if (!replaced) return std::unexpected(replaced.error());
        const std::uint64_t wanted = sc.replay.size() + (*has ? 0 : sc.beatmap.size());
        if (*used - std::min(*used, *replaced) + wanted > opts_.maxScoreBytes)
            return Full("the server's storage for replays is full");
        return {};
    }

    // The counter grows only when the text is new, so a map's text is charged once however many
    // plays use it.
    StoreResult<> putText(Conn& c, std::string_view md5, std::string_view text) {
        auto has = hasText(c, md5);
        if (!has) return std::unexpected(has.error());
        if (*has) return {};
        sqlite3_stmt* s = c.stmts[PutTextS];
        Use use(s);
        bindText(s, 1, md5);
        sqlite3_bind_blob64(s, 2, text.data(), text.size(), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "store beatmap text");
        return addScoreBytes(c, std::int64_t(text.size()));
    }

    // The id is read straight after the insert, before addScoreBytes runs another statement on the
    // connection.
    StoreResult<std::int64_t> putReplay(Conn& c, const Score& sc) {
        sqlite3_stmt* s = c.stmts[PutReplayS];
        Use use(s);
        bindText(s, 1, sc.beatmapMD5);
        bindText(s, 2, sc.username);
        sqlite3_bind_blob64(s, 3, sc.replay.data(), sc.replay.size(), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "store replay");
        const std::int64_t id = sqlite3_last_insert_rowid(c.db);
        if (auto r = addScoreBytes(c, std::int64_t(sc.replay.size())); !r) return std::unexpected(r.error());
        return id;
    }

    // Replays of the player's map other than the kept row's.
    StoreResult<> dropReplays(Conn& c, const Score& sc) {
        // The bytes are counted before the delete, since afterwards the rows are gone; with no
        // kept row or a NULL replay_id the IS NOT test holds for every replay of the player's map,
        // so all of them are counted and deleted.
        auto dropped = oneCount(c, DroppedBytesS, &sc, "dropped replays");
        if (!dropped) return std::unexpected(dropped.error());
        if (auto r = addScoreBytes(c, -std::int64_t(*dropped)); !r) return r;
        sqlite3_stmt* s = c.stmts[DropReplaysS];
        Use use(s);
        bindText(s, 1, sc.beatmapMD5);
        bindText(s, 2, sc.username);
        if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "drop replays");
        return {};
    }

    StoreResult<std::uint64_t> sum(Conn& c) {
        sqlite3_stmt* s = c.stmts[SumS];
        Use use(s);
        if (sqlite3_step(s) != SQLITE_ROW) return failOf(c.db, "stored bytes");
        return std::uint64_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 0)));
    }

    StoreResult<PutOutcome> putIn(Conn& c, const ArchiveUpload& u, std::uint64_t maxStorage) {
        {
            sqlite3_stmt* s = c.stmts[HasMapS];
            Use use(s);
            bindText(s, 1, u.md5);
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) return PutOutcome::AlreadyStored;
            if (rc != SQLITE_DONE) return failOf(c.db, "archive lookup");
        }
        auto used = sum(c);
        if (!used) return std::unexpected(used.error());
        // Written so no sum can overflow. Example: limit 100 and 70 used admit an upload of 30 (30
        // > 30 is false) and refuse one of 31.
        if (*used > maxStorage || u.size > maxStorage - *used) return PutOutcome::NoRoom;
        {
            sqlite3_stmt* s = c.stmts[PutMapS];
            Use use(s);
            bindText(s, 1, u.md5);
            bindText(s, 2, u.filename);
            bindText(s, 3, u.uploader);
            sqlite3_bind_int64(s, 4, sqlite3_int64(u.size));
            if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "store archive");
        }
        // At least one byte so the buffer is never empty; an upload of size 0 skips the loop and
        // stores the archives row with no parts.
        std::vector<char> buf(std::min<std::uint64_t>(kPartBytes, std::max<std::uint64_t>(u.size, 1)));
        std::uint64_t off = 0;
        for (int part = 0; off < u.size; ++part) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), u.size - off));
            std::size_t got = 0;
            while (got < want) {
                // pread at an absolute offset leaves the descriptor's file position alone; an
                // interrupted read is retried, and a short read is continued until the part is
                // full.
                ssize_t n = ::pread(u.fd, buf.data() + got, want - got, off_t(off + got));
                if (n < 0 && errno == EINTR) continue;
                // A 0 return means the file ended before the declared size, reported as "short".
                if (n <= 0) return Broken(fmt::format("read the uploaded archive: {}", n < 0 ? ErrnoText(errno) : "short"));
                got += std::size_t(n);
            }
            // Each part gets a fresh callTimeout, so a large archive is bounded per part rather
            // than as a whole; the abandon time still applies to every part.
            c.deadline = deadlines_.ForCall(opts_.callTimeout);
            sqlite3_stmt* s = c.stmts[PutPartS];
            Use use(s);
            bindText(s, 1, u.md5);
            sqlite3_bind_int(s, 2, part);
            sqlite3_bind_blob64(s, 3, buf.data(), want, SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) return failOf(c.db, "store archive part");
            off += want;
        }
        return PutOutcome::Stored;
    }

    // A read borrows a connection without the write turn; the Borrow wait counts against the same
    // deadline as the statements, and c holds the connection until body returns.
    template <class F>
    auto read(F&& body) -> decltype(body(std::declval<Conn&>())) {
        const auto deadline = deadlines_.ForCall(opts_.callTimeout);
        auto c = pool_.Borrow(deadline);
        if (!c) return std::unexpected(c.error());
        (*c)->deadline = deadline;
        (*c)->busyRound = 0;
        return body(**c);
    }

    // Writes of this process one at a time; the wait for the turn counts
    // against the call's deadline.
    template <class F>
    auto write(F&& body) -> decltype(body(std::declval<Conn&>())) {
        const auto deadline = deadlines_.ForCall(opts_.callTimeout);
        // The turn is taken before a connection is borrowed, so writers queued here hold no pooled
        // connection.
        if (!writeTurn_.AcquireUntil(deadline)) return Unavailable("sqlite: the writers' queue did not move in time");
        // turn is declared before c, so c is destroyed first: the connection goes back before the
        // turn is released.
        const WriteTurn::Held turn(writeTurn_);
        auto c = pool_.Borrow(deadline);
        if (!c) return std::unexpected(c.error());
        (*c)->deadline = deadline;
        (*c)->busyRound = 0;
        return body(**c);
    }

    // The Conn lives on the heap so the pointer given to the handlers stays valid when the
    // unique_ptr moves. During setup its deadline is the connect deadline, which covers the
    // journal and schema work.
    StoreResult<std::unique_ptr<Conn>> connect(StoreClock::time_point deadline) {
        auto c = std::make_unique<Conn>();
        c->deadlines = &deadlines_;
        c->cancel = opts_.cancel;
        c->deadline = deadline;
        // NOMUTEX: SQLite does not serialize calls on this handle itself, so a Conn must not be
        // used by two threads at once.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path_.c_str(), &c->db, flags, nullptr) != SQLITE_OK)
            return Broken(fmt::format("sqlite: open {}: {}", path_, errorOf(c->db)));
        sqlite3_busy_handler(c->db, onBusy, c.get());
        sqlite3_progress_handler(c->db, 1000, onProgress, c.get());
        if (auto r = exec(*c, "PRAGMA journal_mode=WAL", "journal mode"); !r) return std::unexpected(r.error());
        // WAL keeps the database consistent on a crash; NORMAL may lose the
        // last commits on power loss, which a game leaderboard can bear.
        if (auto r = exec(*c, "PRAGMA synchronous=NORMAL", "synchronous"); !r) return std::unexpected(r.error());
        // Two first connections at once may both run makeSchema; each run checks inside its own
        // BEGIN IMMEDIATE, so the second finds the work done.
        if (!schemaReady_.load(std::memory_order_acquire)) {
            if (auto r = makeSchema(*c); !r) return std::unexpected(r.error());
            schemaReady_.store(true, std::memory_order_release);
        }
        // SQLITE_DIRECTONLY allows qv_has_words only in top-level SQL, not in triggers or views.
        // It is registered before preparing because CountSetsS and FindSetsS call it.
        if (sqlite3_create_function_v2(c->db, "qv_has_words", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, hasWords,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            return failOf(c->db, "search function");
        // Prepared after the schema exists because the statements name its tables; on failure the
        // partly filled Conn's destructor finalizes those prepared so far.
        for (std::size_t i = 0; i < kStmtCount; ++i) {
            if (sqlite3_prepare_v3(c->db, kSQL[i], -1, SQLITE_PREPARE_PERSISTENT, &c->stmts[i], nullptr) != SQLITE_OK)
                return failOf(c->db, "prepare");
        }
        c->deadline = StoreClock::time_point::max();
        return c;
    }

    // A one-off statement, finalized before its result is looked at, so no early return leaves it
    // open.
    StoreResult<bool> hasColumn(Conn& c, std::string_view table, std::string_view column) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(c.db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", -1, &s, nullptr) !=
            SQLITE_OK)
            return failOf(c.db, "schema");
        bindText(s, 1, table);
        bindText(s, 2, column);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return failOf(c.db, "schema");
    }

    // Schema and migrations share one transaction, so a failure at any step leaves the file as it
    // was.
    StoreResult<> makeSchema(Conn& c) {
        if (auto r = exec(c, "BEGIN IMMEDIATE", "begin"); !r) return r;
        auto run = [&]() -> StoreResult<> {
            if (auto r = exec(c, kSchema, "schema"); !r) return r;
            // On an old file CREATE TABLE IF NOT EXISTS keeps the old best_scores, so a missing
            // verified column marks it as old and the four new columns are added.
            if (auto has = hasColumn(c, "best_scores", "verified"); !has) {
                return std::unexpected(has.error());
            } else if (!*has) {
                if (auto r = exec(c, kMigrateBestScores, "bring the scores up to date"); !r) return r;
            }
            // Each legacy table is copied over and dropped only if it exists; kMigrateScores
            // keeps, per player and map, the best score, then accuracy, then the lowest id, and
            // uses that id as seq.
            for (auto [table, sql] : {std::pair{"scores", kMigrateScores}, std::pair{"beatmaps", kMigrateArchives}}) {
                sqlite3_stmt* s = nullptr;
                if (sqlite3_prepare_v2(c.db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &s,
                                       nullptr) != SQLITE_OK)
                    return failOf(c.db, "schema");
                bindText(s, 1, table);
                const int rc = sqlite3_step(s);
                sqlite3_finalize(s);
                if (rc == SQLITE_ROW) {
                    if (auto r = exec(c, sql, "bring the tables up to date"); !r) return r;
                } else if (rc != SQLITE_DONE) {
                    return failOf(c.db, "schema");
                }
            }
            // Last, because these indexes name verified and account_id, which an old best_scores
            // has only after the migration above.
            if (auto r = exec(c, kScoreIndexes, "score indexes"); !r) return r;
            return exec(c, "COMMIT", "commit");
        };
        auto r = run();
        // Any failure, a failed COMMIT included, is rolled back and its error returned; the
        // rollback's own result is ignored.
        if (!r) exec(c, "ROLLBACK", "rollback");
        return r;
    }

    std::string path_;
    StoreOptions opts_;
    Deadlines deadlines_;
    // Set once the first connection has made the schema, so later connections skip makeSchema.
    std::atomic<bool> schemaReady_{false};
    WriteTurn writeTurn_;
    // Declared last, so it is destroyed first and pooled Conns close before writeTurn_ and
    // deadlines_, which they point at, go away.
    ConnectionPool<Conn> pool_;
};

}  // namespace

// The store is returned only after Init succeeded; on failure it is destroyed here along with any
// connection it opened.
Result<std::unique_ptr<Store>> OpenSQLite(const std::string& path, const StoreOptions& opts) {
    auto s = std::make_unique<SQLiteStore>(path, opts);
    if (auto r = s->Init(); !r) return Fail(r.error());
    return std::unique_ptr<Store>(std::move(s));
}

}  // namespace qv::server

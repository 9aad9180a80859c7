// The PostgreSQL back-end: each connection prepares its statements once and
// then only executes them with bound parameters. The server keeps nothing
// between requests, so any number of server processes can share a database.
//
// libpq is driven without blocking: connecting and every statement wait on
// the socket with the call's deadline, so a database that accepts and then
// never answers costs one call its deadline and the connection, not a
// thread. The database itself is told to give up too (statement, lock and
// idle-in-transaction time-outs), and TCP keep-alives find a peer that went
// away.
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store.h"

namespace qv::server {
namespace {

// Made once per database; the advisory lock keeps server processes that
// start together from racing on it. Databases of earlier versions kept
// every submission in "scores" and whole archives in "beatmaps": each
// player's best and each archive move over. Scores kept before accounts
// stay, none of them verified.
constexpr const char* kSchema = R"sql(
SET client_min_messages TO warning;
SELECT pg_advisory_xact_lock(727001);
CREATE SEQUENCE IF NOT EXISTS best_scores_seq;
CREATE TABLE IF NOT EXISTS best_scores (
    beatmap_md5 TEXT NOT NULL,
    username TEXT NOT NULL,
    score BIGINT NOT NULL,
    perfects BIGINT NOT NULL,
    goods BIGINT NOT NULL,
    misses BIGINT NOT NULL,
    combo BIGINT NOT NULL,
    accuracy DOUBLE PRECISION NOT NULL,
    seq BIGINT NOT NULL,
    submitted_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (beatmap_md5, username)
);
DO $$
BEGIN
    -- Only when it is needed: the change locks the table against reads.
    IF NOT EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                   AND table_name = 'best_scores' AND column_name = 'verified') THEN
        ALTER TABLE best_scores ADD COLUMN IF NOT EXISTS verified INTEGER NOT NULL DEFAULT 0,
            ADD COLUMN IF NOT EXISTS replay_id BIGINT,
            ADD COLUMN IF NOT EXISTS mods TEXT NOT NULL DEFAULT '',
            ADD COLUMN IF NOT EXISTS account_id BIGINT;
    END IF;
END
$$;
CREATE TABLE IF NOT EXISTS accounts (
    id BIGSERIAL PRIMARY KEY,
    username TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    joined_at BIGINT NOT NULL,
    plays BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    account_id BIGINT NOT NULL,
    last_used BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS beatmap_texts (
    md5 TEXT PRIMARY KEY,
    data BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS replays (
    id BIGSERIAL PRIMARY KEY,
    beatmap_md5 TEXT NOT NULL,
    username TEXT NOT NULL,
    data BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS score_storage (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    bytes BIGINT NOT NULL
);
INSERT INTO score_storage (id, bytes) VALUES (1, 0) ON CONFLICT DO NOTHING;
CREATE TABLE IF NOT EXISTS archives (
    md5 TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    uploader TEXT NOT NULL,
    size BIGINT NOT NULL,
    uploaded_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS archive_parts (
    md5 TEXT NOT NULL,
    part INTEGER NOT NULL,
    data BYTEA NOT NULL,
    PRIMARY KEY (md5, part)
);
DO $$
BEGIN
    IF to_regclass('scores') IS NOT NULL THEN
        INSERT INTO best_scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, seq, submitted_at)
        SELECT DISTINCT ON (beatmap_md5, username)
            beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, id, submitted_at
        FROM scores ORDER BY beatmap_md5, username, score DESC, accuracy DESC, id ASC
        ON CONFLICT DO NOTHING;
        PERFORM setval('best_scores_seq', GREATEST((SELECT MAX(seq) FROM best_scores), 1));
        DROP TABLE scores;
    END IF;
    IF to_regclass('beatmaps') IS NOT NULL THEN
        INSERT INTO archives (md5, filename, uploader, size, uploaded_at)
            SELECT md5, filename, uploader, size, uploaded_at FROM beatmaps ON CONFLICT DO NOTHING;
        INSERT INTO archive_parts (md5, part, data) SELECT md5, 0, data FROM beatmaps ON CONFLICT DO NOTHING;
        DROP TABLE beatmaps;
    END IF;
END
$$;
CREATE TABLE IF NOT EXISTS beatmap_sets (
    id BIGSERIAL PRIMARY KEY,
    archive_md5 TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    artist TEXT NOT NULL,
    creator TEXT NOT NULL,
    tags TEXT NOT NULL,
    search TEXT NOT NULL,
    size BIGINT NOT NULL,
    uploader TEXT NOT NULL,
    uploaded_at BIGINT NOT NULL,
    has_preview INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS set_difficulties (
    set_id BIGINT NOT NULL,
    n INTEGER NOT NULL,
    version TEXT NOT NULL,
    stars DOUBLE PRECISION NOT NULL,
    osu_md5 TEXT NOT NULL,
    PRIMARY KEY (set_id, n)
);
CREATE TABLE IF NOT EXISTS set_previews (
    set_id BIGINT PRIMARY KEY,
    png BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS unlistable_archives (
    md5 TEXT PRIMARY KEY,
    reason TEXT NOT NULL
);
DO $$
BEGIN
    -- Made once: even CREATE INDEX IF NOT EXISTS takes a share lock on its
    -- table, and a server starting beside one that is storing a play would
    -- hold it while waiting on the play's next table: a deadlock.
    IF to_regclass('best_scores_board') IS NULL THEN
        CREATE INDEX best_scores_board ON best_scores (beatmap_md5, score DESC, accuracy DESC, seq);
    END IF;
    IF to_regclass('sessions_account') IS NULL THEN
        CREATE INDEX sessions_account ON sessions (account_id, last_used);
    END IF;
    IF to_regclass('sessions_idle') IS NULL THEN
        CREATE INDEX sessions_idle ON sessions (last_used);
    END IF;
    IF to_regclass('replays_player') IS NULL THEN
        CREATE INDEX replays_player ON replays (beatmap_md5, username);
    END IF;
    IF to_regclass('beatmap_sets_newest') IS NULL THEN
        CREATE INDEX beatmap_sets_newest ON beatmap_sets (uploaded_at DESC, id DESC);
    END IF;
    IF to_regclass('set_difficulties_md5') IS NULL THEN
        CREATE INDEX set_difficulties_md5 ON set_difficulties (osu_md5);
    END IF;
    IF to_regclass('best_scores_verified') IS NULL THEN
        CREATE INDEX best_scores_verified ON best_scores (verified, seq);
    END IF;
    IF to_regclass('best_scores_account') IS NULL THEN
        CREATE INDEX best_scores_account ON best_scores (account_id, verified);
    END IF;
END
$$;
)sql";

struct StmtDef {
    const char* name;
    const char* sql;
};

enum Stmt {
    AddScoreS, BoardS, LockMapsS, HasMapS, SumS, PutMapS, PutPartS, GetPartsS, CountS, CheckS,
    BestOfS, HasTextS, PutTextS, GetTextS, PutReplayS, DropReplaysS, GetReplayS, AddPlayS,
    NewAccountS, TakenS, FindAccountS, PutSessionS, DropIdleS, TrimSessionsS, SessionS, TouchS, EndSessionS,
    ScoreBytesS, LockScoreBytesS, AddScoreBytesS, PlayerReplayBytesS, DroppedBytesS,
    SetOfArchiveS, PutSetS, PutDifficultyS, PutPreviewS, CountSetsS, FindSetsS, SetArchiveS, PartSizesS, PartS,
    PreviewS, UnlistedS, MarkUnlistableS, RecentS, AccountBestS, RankedPlayersS, RankingsS, ArchiveSizeS,
    kStmtCount
};

constexpr std::array<StmtDef, kStmtCount> kStmts = {{
    // Kept: a verified play over one that is not, else the higher score,
    // else the higher accuracy.
    {"add_score",
     "INSERT INTO best_scores AS b (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, seq, "
     "verified, replay_id, mods, account_id) "
     "VALUES ($1, $2, $3::bigint, $4::bigint, $5::bigint, $6::bigint, $7::bigint, $8::double precision, "
     "nextval('best_scores_seq'), $9::integer, $10::bigint, $11, $12::bigint) "
     "ON CONFLICT (beatmap_md5, username) DO UPDATE SET score = EXCLUDED.score, perfects = EXCLUDED.perfects, "
     "goods = EXCLUDED.goods, misses = EXCLUDED.misses, combo = EXCLUDED.combo, accuracy = EXCLUDED.accuracy, "
     "seq = EXCLUDED.seq, submitted_at = now(), verified = EXCLUDED.verified, replay_id = EXCLUDED.replay_id, "
     "mods = EXCLUDED.mods, account_id = EXCLUDED.account_id "
     "WHERE EXCLUDED.verified > b.verified OR (EXCLUDED.verified = b.verified AND (EXCLUDED.score > b.score OR "
     "(EXCLUDED.score = b.score AND EXCLUDED.accuracy > b.accuracy)))"},
    {"board",
     "SELECT username, score, accuracy, combo, COALESCE(replay_id, 0), verified FROM best_scores "
     "WHERE beatmap_md5 = $1 ORDER BY score DESC, accuracy DESC, seq ASC LIMIT $2::integer"},
    // Uploads of every server process take turns on the quota.
    {"lock_maps", "SELECT pg_advisory_xact_lock(727002)"},
    {"has_map", "SELECT 1 FROM archives WHERE md5 = $1"},
    {"sum", "SELECT COALESCE(SUM(size), 0) FROM archives"},
    {"put_map", "INSERT INTO archives (md5, filename, uploader, size) VALUES ($1, $2, $3, $4::bigint)"},
    {"put_part", "INSERT INTO archive_parts (md5, part, data) VALUES ($1, $2::integer, $3::bytea)"},
    {"get_parts", "SELECT data FROM archive_parts WHERE md5 = $1 ORDER BY part"},
    {"count_scores", "SELECT COUNT(*) FROM best_scores WHERE beatmap_md5 = $1"},
    {"check",
     "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM best_scores LIMIT 1) a) + "
     "(SELECT COUNT(*) FROM (SELECT 1 FROM archives LIMIT 1) b) + "
     "(SELECT COUNT(*) FROM (SELECT 1 FROM archive_parts LIMIT 1) c) + "
     "(SELECT COUNT(*) FROM (SELECT 1 FROM accounts LIMIT 1) d) + "
     "(SELECT COUNT(*) FROM (SELECT 1 FROM sessions LIMIT 1) e) + "
     "(SELECT COUNT(*) FROM (SELECT 1 FROM replays LIMIT 1) f)"},
    {"best_of", "SELECT verified, score, accuracy FROM best_scores WHERE beatmap_md5 = $1 AND username = $2"},
    {"has_text", "SELECT 1 FROM beatmap_texts WHERE md5 = $1"},
    {"put_text", "INSERT INTO beatmap_texts (md5, data) VALUES ($1, $2::bytea) ON CONFLICT DO NOTHING"},
    {"get_text", "SELECT data FROM beatmap_texts WHERE md5 = $1"},
    {"put_replay", "INSERT INTO replays (beatmap_md5, username, data) VALUES ($1, $2, $3::bytea) RETURNING id"},
    {"drop_replays",
     "DELETE FROM replays WHERE beatmap_md5 = $1 AND username = $2 AND id IS DISTINCT FROM "
     "(SELECT replay_id FROM best_scores WHERE beatmap_md5 = $1 AND username = $2)"},
    {"get_replay", "SELECT data FROM replays WHERE id = $1::bigint"},
    {"add_play", "UPDATE accounts SET plays = plays + 1 WHERE id = $1::bigint"},
    {"new_account",
     "INSERT INTO accounts (username, name_key, email, email_key, password_hash, joined_at) "
     "VALUES ($1, $2, $3, $4, $5, $6::bigint) ON CONFLICT DO NOTHING RETURNING id"},
    {"taken",
     "SELECT EXISTS (SELECT 1 FROM accounts WHERE name_key = $1), EXISTS (SELECT 1 FROM accounts WHERE email_key = $2)"},
    {"find_account",
     "SELECT id, username, password_hash, joined_at, plays FROM accounts WHERE name_key = $1 OR email_key = $1 LIMIT 1"},
    {"put_session",
     "INSERT INTO sessions (token_hash, account_id, last_used) VALUES ($1, $2::bigint, $3::bigint) "
     "ON CONFLICT (token_hash) DO UPDATE SET account_id = EXCLUDED.account_id, last_used = EXCLUDED.last_used"},
    {"drop_idle", "DELETE FROM sessions WHERE last_used < $1::bigint"},
    {"trim_sessions",
     "DELETE FROM sessions WHERE account_id = $1::bigint AND token_hash NOT IN "
     "(SELECT token_hash FROM sessions WHERE account_id = $1::bigint ORDER BY last_used DESC LIMIT $2::integer)"},
    {"session",
     "SELECT a.id, a.username, a.password_hash, a.joined_at, a.plays, s.last_used FROM sessions s "
     "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = $1"},
    {"touch", "UPDATE sessions SET last_used = $2::bigint WHERE token_hash = $1 AND last_used < $2::bigint"},
    {"end_session", "DELETE FROM sessions WHERE token_hash = $1"},
    {"score_bytes", "SELECT bytes FROM score_storage WHERE id = 1"},
    // Judged plays of every server process take turns on the quota.
    {"lock_score_bytes", "SELECT bytes FROM score_storage WHERE id = 1 FOR UPDATE"},
    {"add_score_bytes", "UPDATE score_storage SET bytes = bytes + $1::bigint WHERE id = 1"},
    {"player_replay_bytes",
     "SELECT COALESCE(SUM(octet_length(data)), 0) FROM replays WHERE beatmap_md5 = $1 AND username = $2"},
    {"dropped_bytes",
     "SELECT COALESCE(SUM(octet_length(data)), 0) FROM replays WHERE beatmap_md5 = $1 AND username = $2 AND "
     "id IS DISTINCT FROM (SELECT replay_id FROM best_scores WHERE beatmap_md5 = $1 AND username = $2)"},
    {"set_of_archive", "SELECT id FROM beatmap_sets WHERE archive_md5 = $1"},
    {"put_set",
     "INSERT INTO beatmap_sets (archive_md5, title, artist, creator, tags, search, size, uploader, uploaded_at, "
     "has_preview) SELECT md5, $2, $3, $4, $5, $6, size, uploader, EXTRACT(EPOCH FROM uploaded_at)::bigint, "
     "$7::integer FROM archives WHERE md5 = $1 ON CONFLICT (archive_md5) DO NOTHING RETURNING id"},
    {"put_difficulty",
     "INSERT INTO set_difficulties (set_id, n, version, stars, osu_md5) "
     "VALUES ($1::bigint, $2::integer, $3, $4::double precision, $5)"},
    {"put_preview", "INSERT INTO set_previews (set_id, png) VALUES ($1::bigint, $2::bytea)"},
    // The words as LIKE patterns ('%' and '_' of a word escaped): every one
    // must match.
    {"count_sets", "SELECT COUNT(*) FROM beatmap_sets WHERE search LIKE ALL ($1::text[])"},
    {"find_sets",
     "SELECT p.id, p.title, p.artist, p.creator, p.tags, p.size, p.archive_md5, p.uploader, p.uploaded_at, "
     "p.has_preview, d.version, d.stars, d.osu_md5 FROM "
     "(SELECT * FROM beatmap_sets WHERE search LIKE ALL ($1::text[]) ORDER BY uploaded_at DESC, id DESC "
     "LIMIT $2::integer OFFSET $3::bigint) p LEFT JOIN set_difficulties d ON d.set_id = p.id "
     "ORDER BY p.uploaded_at DESC, p.id DESC, d.stars, d.version COLLATE \"C\""},
    {"set_archive",
     "SELECT s.archive_md5, a.size FROM beatmap_sets s JOIN archives a ON a.md5 = s.archive_md5 "
     "WHERE s.id = $1::bigint"},
    {"part_sizes", "SELECT octet_length(data) FROM archive_parts WHERE md5 = $1 ORDER BY part"},
    // A slice of a part: PostgreSQL fetches only the pieces of the value it covers.
    {"part",
     "SELECT substring(data FROM $3::integer FOR $4::integer) FROM archive_parts WHERE md5 = $1 AND part = $2::integer"},
    {"preview", "SELECT png FROM set_previews WHERE set_id = $1::bigint"},
    {"unlisted",
     "SELECT a.md5 FROM archives a WHERE NOT EXISTS (SELECT 1 FROM beatmap_sets s WHERE s.archive_md5 = a.md5) "
     "AND NOT EXISTS (SELECT 1 FROM unlistable_archives u WHERE u.md5 = a.md5) ORDER BY a.uploaded_at, a.md5 "
     "LIMIT $1::integer"},
    {"mark_unlistable", "INSERT INTO unlistable_archives (md5, reason) VALUES ($1, $2) ON CONFLICT DO NOTHING"},
    // The newest set holding the difficulty, for the play's link.
    {"recent",
     "SELECT COALESCE(b.replay_id, 0), b.username, b.beatmap_md5, b.score, b.accuracy, b.combo, "
     "EXTRACT(EPOCH FROM b.submitted_at)::bigint, COALESCE((SELECT d.set_id FROM set_difficulties d "
     "JOIN beatmap_sets s ON s.id = d.set_id WHERE d.osu_md5 = b.beatmap_md5 "
     "ORDER BY s.uploaded_at DESC, s.id DESC LIMIT 1), 0) "
     "FROM best_scores b WHERE b.verified = 1 ORDER BY b.seq DESC LIMIT $1::integer"},
    {"account_best",
     "SELECT COALESCE(b.replay_id, 0), b.username, b.beatmap_md5, b.score, b.accuracy, b.combo, "
     "EXTRACT(EPOCH FROM b.submitted_at)::bigint, COALESCE((SELECT d.set_id FROM set_difficulties d "
     "JOIN beatmap_sets s ON s.id = d.set_id WHERE d.osu_md5 = b.beatmap_md5 "
     "ORDER BY s.uploaded_at DESC, s.id DESC LIMIT 1), 0) "
     "FROM best_scores b WHERE b.account_id = $1::bigint AND b.verified = 1 "
     "ORDER BY b.score DESC, b.accuracy DESC, b.seq ASC LIMIT $2::integer"},
    {"ranked_players", "SELECT COUNT(DISTINCT username) FROM best_scores WHERE verified = 1"},
    {"rankings",
     "SELECT username, SUM(score)::bigint AS total, COUNT(*) FROM best_scores WHERE verified = 1 GROUP BY username "
     "ORDER BY total DESC, username COLLATE \"C\" ASC LIMIT $1::integer OFFSET $2::bigint"},
    {"archive_size", "SELECT md5, size FROM archives WHERE md5 = $1"},
}};

constexpr std::size_t kPartBytes = 1u << 20;

struct Conn {
    PGconn* pg = nullptr;
    ~Conn() { PQfinish(pg); }
};

struct ResultPtr {
    PGresult* r = nullptr;
    ResultPtr() = default;
    explicit ResultPtr(PGresult* res) : r(res) {}
    ResultPtr(ResultPtr&& o) noexcept : r(o.r) { o.r = nullptr; }
    ResultPtr& operator=(ResultPtr&& o) noexcept {
        std::swap(r, o.r);
        return *this;
    }
    ~ResultPtr() { PQclear(r); }
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string connError(PGconn* pg) { return trimmed(pg ? PQerrorMessage(pg) : "out of memory"); }

std::int64_t toInt(const char* s) {
    std::int64_t v = 0;
    std::from_chars(s, s + std::strlen(s), v);
    return v;
}

// One parameter: text, or binary bytes (a part of an archive), or NULL.
struct Param {
    std::string_view value;
    bool binary = false;
    bool null = false;
};

const Param kNull{{}, false, true};

enum class Wait { Ready, Late };

// Waits for the socket, in short steps so that a stop is seen, until the
// deadline (the stop's included).
Wait waitFor(int fd, short events, StoreClock::time_point deadline, const Deadlines& d) {
    for (;;) {
        const auto now = StoreClock::now();
        const auto until = std::min(deadline, d.Abandon());
        if (now >= until) return Wait::Late;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(std::clamp<long long>(left, 1, 50)));
        if (n > 0) return Wait::Ready;
        if (n < 0 && errno != EINTR) return Wait::Ready;  // let libpq see the error
    }
}

class PostgresStore final : public Store {
public:
    PostgresStore(std::string url, const StoreOptions& opts)
        : url_(std::move(url)),
          opts_(opts),
          pool_([this](StoreClock::time_point d) { return connect(d); }, opts.maxConnections, opts.idleTimeout) {}

    Result<> Init() {
        auto c = pool_.Borrow(deadlines_.ForCall(opts_.connectTimeout));
        if (!c) return Fail("{}", c.error().what());
        return {};
    }

    StoreResult<bool> AddScore(const Score& s) override {
        bool stored = false;
        // A play of no account without a replay is one statement, as it
        // always was; the rest take a transaction.
        if (!s.verified && s.accountId == 0) {
            auto r = call([&](Conn& c) -> StoreResult<> {
                auto up = upsert(c, s, 0);
                if (!up) return std::unexpected(up.error());
                stored = *up;
                return {};
            });
            if (!r) return std::unexpected(r.error());
            return stored;
        }
        auto r = call([&](Conn& c) -> StoreResult<> {
            return transaction(c, [&]() -> StoreResult<> {
                auto best = run(c, BestOfS, {{s.beatmapMD5}, {s.username}}, PGRES_TUPLES_OK);
                if (!best) return std::unexpected(best.error());
                const bool kept = PQntuples(best->r) > 0 &&
                                  !KeptOver(s, toInt(PQgetvalue(best->r, 0, 0)) != 0, toInt(PQgetvalue(best->r, 0, 1)),
                                            std::strtod(PQgetvalue(best->r, 0, 2), nullptr));
                if (!kept) {
                    std::int64_t replayId = 0;
                    if (s.verified) {
                        // Whether the replay (and the .osu text, when new) fit
                        // beside what is kept, the replay it replaces aside.
                        auto used = run(c, LockScoreBytesS, {}, PGRES_TUPLES_OK);
                        if (!used) return std::unexpected(used.error());
                        auto has = run(c, HasTextS, {{s.beatmapMD5}}, PGRES_TUPLES_OK);
                        if (!has) return std::unexpected(has.error());
                        auto replaced = run(c, PlayerReplayBytesS, {{s.beatmapMD5}, {s.username}}, PGRES_TUPLES_OK);
                        if (!replaced) return std::unexpected(replaced.error());
                        const bool newText = PQntuples(has->r) == 0;
                        const std::uint64_t inUse = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(used->r, 0, 0))));
                        const std::uint64_t freed = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(replaced->r, 0, 0))));
                        const std::uint64_t wanted = s.replay.size() + (newText ? s.beatmap.size() : 0);
                        if (inUse - std::min(inUse, freed) + wanted > opts_.maxScoreBytes)
                            return Full("the server's storage for replays is full");
                        if (newText) {
                            if (auto t = run(c, PutTextS, {{s.beatmapMD5}, {s.beatmap, true}}, PGRES_COMMAND_OK); !t)
                                return std::unexpected(t.error());
                        }
                        auto id = run(c, PutReplayS, {{s.beatmapMD5}, {s.username}, {s.replay, true}}, PGRES_TUPLES_OK);
                        if (!id) return std::unexpected(id.error());
                        replayId = toInt(PQgetvalue(id->r, 0, 0));
                        const std::string added = std::to_string(wanted);
                        if (auto a = run(c, AddScoreBytesS, {{added}}, PGRES_COMMAND_OK); !a) return std::unexpected(a.error());
                    }
                    auto up = upsert(c, s, replayId);
                    if (!up) return std::unexpected(up.error());
                    stored = *up;
                    // Whichever play is kept now, only its replay stays (a
                    // server process that raced this one included).
                    if (s.verified) {
                        auto dropped = run(c, DroppedBytesS, {{s.beatmapMD5}, {s.username}}, PGRES_TUPLES_OK);
                        if (!dropped) return std::unexpected(dropped.error());
                        const std::string freed = std::to_string(-toInt(PQgetvalue(dropped->r, 0, 0)));
                        if (auto a = run(c, AddScoreBytesS, {{freed}}, PGRES_COMMAND_OK); !a) return std::unexpected(a.error());
                        if (auto d = run(c, DropReplaysS, {{s.beatmapMD5}, {s.username}}, PGRES_COMMAND_OK); !d)
                            return std::unexpected(d.error());
                    }
                }
                if (s.accountId != 0) {
                    const std::string id = std::to_string(s.accountId);
                    if (auto a = run(c, AddPlayS, {{id}}, PGRES_COMMAND_OK); !a) return std::unexpected(a.error());
                }
                return {};
            });
        });
        if (!r) return std::unexpected(r.error());
        return stored;
    }

    StoreResult<std::vector<BoardRow>> Leaderboard(std::string_view md5, int limit) override {
        std::vector<BoardRow> rows;
        const std::string lim = std::to_string(limit);
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, BoardS, {{md5}, {lim}}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            const int n = PQntuples(res->r);
            rows.reserve(std::size_t(n));
            for (int i = 0; i < n; ++i) {
                BoardRow b;
                b.username.assign(PQgetvalue(res->r, i, 0), std::size_t(PQgetlength(res->r, i, 0)));
                b.score = toInt(PQgetvalue(res->r, i, 1));
                b.accuracy = std::strtod(PQgetvalue(res->r, i, 2), nullptr);
                b.combo = toInt(PQgetvalue(res->r, i, 3));
                b.replayId = toInt(PQgetvalue(res->r, i, 4));
                b.verified = toInt(PQgetvalue(res->r, i, 5)) != 0;
                rows.push_back(std::move(b));
            }
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return rows;
    }

    StoreResult<std::optional<std::string>> ReplayText(std::int64_t id) override {
        return oneBytes(GetReplayS, std::to_string(id));
    }

    StoreResult<std::optional<std::string>> BeatmapText(std::string_view md5) override {
        return oneBytes(GetTextS, std::string(md5));
    }

    StoreResult<std::uint64_t> ScoreBytes() override {
        std::uint64_t n = 0;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, ScoreBytesS, {}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            n = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(res->r, 0, 0))));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return n;
    }

    StoreResult<Created> CreateAccount(const NewAccount& a) override {
        Created out;
        const std::string joined = std::to_string(a.joined);
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, NewAccountS,
                           {{a.username}, {a.nameKey}, {a.email}, {a.emailKey}, {a.passwordHash}, {joined}},
                           PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            if (PQntuples(res->r) > 0) {
                out = {CreateOutcome::Created, toInt(PQgetvalue(res->r, 0, 0))};
                return {};
            }
            auto taken = run(c, TakenS, {{a.nameKey}, {a.emailKey}}, PGRES_TUPLES_OK);
            if (!taken) return std::unexpected(taken.error());
            out.outcome = PQgetvalue(taken->r, 0, 0)[0] == 't' ? CreateOutcome::NameTaken : CreateOutcome::EmailTaken;
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<std::optional<Account>> FindAccount(std::string_view key) override {
        std::optional<Account> out;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, FindAccountS, {{key}}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            if (PQntuples(res->r) > 0) out = accountOf(res->r);
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<> AddSession(std::string_view tokenHash, std::int64_t accountId, std::int64_t now,
                             std::int64_t maxIdle, int keep) override {
        const std::string id = std::to_string(accountId), at = std::to_string(now),
                          idleBefore = std::to_string(now - maxIdle), kept = std::to_string(keep);
        return call([&](Conn& c) -> StoreResult<> {
            return transaction(c, [&]() -> StoreResult<> {
                if (auto d = run(c, DropIdleS, {{idleBefore}}, PGRES_COMMAND_OK); !d) return std::unexpected(d.error());
                if (auto p = run(c, PutSessionS, {{tokenHash}, {id}, {at}}, PGRES_COMMAND_OK); !p)
                    return std::unexpected(p.error());
                if (auto t = run(c, TrimSessionsS, {{id}, {kept}}, PGRES_COMMAND_OK); !t)
                    return std::unexpected(t.error());
                return {};
            });
        });
    }

    StoreResult<std::optional<Account>> SessionAccount(std::string_view tokenHash, std::int64_t now,
                                                       std::int64_t maxIdle) override {
        std::optional<Account> out;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, SessionS, {{tokenHash}}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            if (PQntuples(res->r) == 0) return {};
            const std::int64_t lastUsed = toInt(PQgetvalue(res->r, 0, 5));
            if (lastUsed < now - maxIdle) {
                if (auto e = run(c, EndSessionS, {{tokenHash}}, PGRES_COMMAND_OK); !e) return std::unexpected(e.error());
                return {};
            }
            // Written at most once a minute per token: reads stay reads.
            if (now - lastUsed >= kTouchEvery) {
                const std::string at = std::to_string(now);
                if (auto t = run(c, TouchS, {{tokenHash}, {at}}, PGRES_COMMAND_OK); !t) return std::unexpected(t.error());
            }
            out = accountOf(res->r);
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<bool> EndSession(std::string_view tokenHash) override {
        bool ended = false;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, EndSessionS, {{tokenHash}}, PGRES_COMMAND_OK);
            if (!res) return std::unexpected(res.error());
            ended = toInt(PQcmdTuples(res->r)) > 0;
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return ended;
    }

    StoreResult<PutOutcome> PutBeatmap(const ArchiveUpload& u, std::uint64_t maxStorage) override {
        PutOutcome out = PutOutcome::Stored;
        auto r = call([&](Conn& c) -> StoreResult<> {
            if (auto b = simple(c, "BEGIN"); !b) return b;
            auto body = [&]() -> StoreResult<bool> {  // true: commit
                if (auto l = run(c, LockMapsS, {}, PGRES_TUPLES_OK); !l) return std::unexpected(l.error());
                auto has = run(c, HasMapS, {{u.md5}}, PGRES_TUPLES_OK);
                if (!has) return std::unexpected(has.error());
                if (PQntuples(has->r) > 0) {
                    out = PutOutcome::AlreadyStored;
                    return false;
                }
                auto sum = run(c, SumS, {}, PGRES_TUPLES_OK);
                if (!sum) return std::unexpected(sum.error());
                const auto used = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(sum->r, 0, 0))));
                if (used > maxStorage || u.size > maxStorage - used) {
                    out = PutOutcome::NoRoom;
                    return false;
                }
                const std::string size = std::to_string(u.size);
                if (auto p = run(c, PutMapS, {{u.md5}, {u.filename}, {u.uploader}, {size}}, PGRES_COMMAND_OK); !p)
                    return std::unexpected(p.error());
                std::string buf;
                std::uint64_t off = 0;
                for (int part = 0; off < u.size; ++part) {
                    const std::size_t want = std::size_t(std::min<std::uint64_t>(kPartBytes, u.size - off));
                    buf.resize(want);
                    std::size_t got = 0;
                    while (got < want) {
                        ssize_t n = ::pread(u.fd, buf.data() + got, want - got, off_t(off + got));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) return Broken("read the uploaded archive: short read");
                        got += std::size_t(n);
                    }
                    const std::string partNo = std::to_string(part);
                    if (auto p = run(c, PutPartS, {{u.md5}, {partNo}, {buf, true}}, PGRES_COMMAND_OK); !p)
                        return std::unexpected(p.error());
                    off += want;
                }
                return true;
            };
            auto commit = body();
            if (!commit) {
                (void)simple(c, "ROLLBACK");
                return std::unexpected(commit.error());
            }
            return simple(c, *commit ? "COMMIT" : "ROLLBACK");
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<std::optional<std::string>> BeatmapData(std::string_view md5) override {
        std::optional<std::string> out;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, GetPartsS, {{md5}}, PGRES_TUPLES_OK, /*binaryResult=*/true);
            if (!res) return std::unexpected(res.error());
            for (int i = 0; i < PQntuples(res->r); ++i) {
                if (!out) out.emplace();
                out->append(PQgetvalue(res->r, i, 0), std::size_t(PQgetlength(res->r, i, 0)));
            }
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<std::uint64_t> StoredBytes() override {
        std::uint64_t n = 0;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, SumS, {}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            n = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(res->r, 0, 0))));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return n;
    }

    StoreResult<std::int64_t> CountScores(std::string_view md5) override {
        std::int64_t n = 0;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, CountS, {{md5}}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            n = toInt(PQgetvalue(res->r, 0, 0));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return n;
    }


    StoreResult<std::int64_t> PutSet(const NewSet& set) override {
        std::int64_t id = 0;
        const std::string preview = set.preview.empty() ? "0" : "1";
        auto r = call([&](Conn& c) -> StoreResult<> {
            return transaction(c, [&]() -> StoreResult<> {
                auto put = run(c, PutSetS,
                               {{set.archiveMD5}, {set.title}, {set.artist}, {set.creator}, {set.tags}, {set.search},
                                {preview}},
                               PGRES_TUPLES_OK);
                if (!put) return std::unexpected(put.error());
                if (PQntuples(put->r) == 0) {
                    // Listed already (by another server process too), or no such archive.
                    auto had = run(c, SetOfArchiveS, {{set.archiveMD5}}, PGRES_TUPLES_OK);
                    if (!had) return std::unexpected(had.error());
                    if (PQntuples(had->r) == 0) return Broken("list set: the archive is not stored");
                    id = toInt(PQgetvalue(had->r, 0, 0));
                    return {};
                }
                id = toInt(PQgetvalue(put->r, 0, 0));
                const std::string setId = std::to_string(id);
                for (std::size_t i = 0; i < set.difficulties.size(); ++i) {
                    const auto& d = set.difficulties[i];
                    const std::string n = std::to_string(i), stars = fmt::format("{}", d.stars);
                    if (auto p = run(c, PutDifficultyS, {{setId}, {n}, {d.version}, {stars}, {d.md5}}, PGRES_COMMAND_OK); !p)
                        return std::unexpected(p.error());
                }
                if (!set.preview.empty()) {
                    if (auto p = run(c, PutPreviewS, {{setId}, {set.preview, true}}, PGRES_COMMAND_OK); !p)
                        return std::unexpected(p.error());
                }
                return {};
            });
        });
        if (!r) return std::unexpected(r.error());
        return id;
    }

    StoreResult<SetPage> FindSets(const std::vector<std::string>& words, std::int64_t offset, int limit) override {
        SetPage page;
        const std::string patterns = likeAll(words), lim = std::to_string(limit), off = std::to_string(offset);
        auto r = call([&](Conn& c) -> StoreResult<> {
            return snapshot(c, [&]() -> StoreResult<> {
                auto count = run(c, CountSetsS, {{patterns}}, PGRES_TUPLES_OK);
                if (!count) return std::unexpected(count.error());
                page.total = toInt(PQgetvalue(count->r, 0, 0));
                auto res = run(c, FindSetsS, {{patterns}, {lim}, {off}}, PGRES_TUPLES_OK);
                if (!res) return std::unexpected(res.error());
                PGresult* q = res->r;
                for (int i = 0; i < PQntuples(q); ++i) {
                    const std::int64_t id = toInt(PQgetvalue(q, i, 0));
                    if (page.sets.empty() || page.sets.back().id != id) {
                        SetRow s;
                        s.id = id;
                        s.title = value(q, i, 1);
                        s.artist = value(q, i, 2);
                        s.creator = value(q, i, 3);
                        s.tags = value(q, i, 4);
                        s.size = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(q, i, 5))));
                        s.archiveMD5 = value(q, i, 6);
                        s.uploader = value(q, i, 7);
                        s.uploaded = toInt(PQgetvalue(q, i, 8));
                        s.preview = toInt(PQgetvalue(q, i, 9)) != 0;
                        page.sets.push_back(std::move(s));
                    }
                    if (!PQgetisnull(q, i, 10))
                        page.sets.back().difficulties.push_back(
                            {value(q, i, 10), std::strtod(PQgetvalue(q, i, 11), nullptr), value(q, i, 12)});
                }
                return {};
            });
        });
        if (!r) return std::unexpected(r.error());
        return page;
    }

    StoreResult<std::optional<ArchiveLayout>> SetArchive(std::int64_t setId) override {
        return layout(SetArchiveS, std::to_string(setId));
    }

    StoreResult<std::optional<ArchiveLayout>> ArchiveOf(std::string_view md5) override {
        return layout(ArchiveSizeS, std::string(md5));
    }

    // The layout of the archive that `which` (hash, size) finds by key.
    StoreResult<std::optional<ArchiveLayout>> layout(Stmt which, const std::string& key) {
        std::optional<ArchiveLayout> out;
        auto r = call([&](Conn& c) -> StoreResult<> {
            return snapshot(c, [&]() -> StoreResult<> {
                auto set = run(c, which, {{key}}, PGRES_TUPLES_OK);
                if (!set) return std::unexpected(set.error());
                if (PQntuples(set->r) == 0) return {};
                ArchiveLayout a;
                a.md5 = value(set->r, 0, 0);
                a.size = std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(set->r, 0, 1))));
                auto parts = run(c, PartSizesS, {{a.md5}}, PGRES_TUPLES_OK);
                if (!parts) return std::unexpected(parts.error());
                for (int i = 0; i < PQntuples(parts->r); ++i)
                    a.parts.push_back(std::uint64_t(std::max<std::int64_t>(0, toInt(PQgetvalue(parts->r, i, 0)))));
                out = std::move(a);
                return {};
            });
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<std::string> ArchivePart(std::string_view md5, int part, std::uint64_t offset,
                                         std::uint64_t length) override {
        // substring counts from 1, in int4 (a part is under 2 GiB).
        const std::string p = std::to_string(part), from = std::to_string(std::min<std::uint64_t>(offset, INT32_MAX - 1) + 1),
                          count = std::to_string(std::min<std::uint64_t>(length, INT32_MAX));
        std::string out;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, PartS, {{md5}, {p}, {from}, {count}}, PGRES_TUPLES_OK, /*binaryResult=*/true);
            if (!res) return std::unexpected(res.error());
            if (PQntuples(res->r) == 0) return Broken("archive part: not stored");
            out.assign(PQgetvalue(res->r, 0, 0), std::size_t(PQgetlength(res->r, 0, 0)));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<std::optional<std::string>> SetPreview(std::int64_t setId) override {
        return oneBytes(PreviewS, std::to_string(setId));
    }

    StoreResult<std::vector<std::string>> UnlistedArchives(int limit) override {
        std::vector<std::string> out;
        const std::string lim = std::to_string(limit);
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, UnlistedS, {{lim}}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            for (int i = 0; i < PQntuples(res->r); ++i) out.push_back(value(res->r, i, 0));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    StoreResult<> MarkUnlistable(std::string_view md5, std::string_view why) override {
        return call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, MarkUnlistableS, {{md5}, {why}}, PGRES_COMMAND_OK);
            if (!res) return std::unexpected(res.error());
            return {};
        });
    }

    StoreResult<std::vector<PlayRow>> RecentPlays(int limit) override {
        return plays(RecentS, {std::to_string(limit)});
    }

    StoreResult<std::vector<PlayRow>> AccountBest(std::int64_t accountId, int limit) override {
        return plays(AccountBestS, {std::to_string(accountId), std::to_string(limit)});
    }

    StoreResult<RankPage> Rankings(std::int64_t offset, int limit) override {
        RankPage page;
        const std::string lim = std::to_string(limit), off = std::to_string(offset);
        auto r = call([&](Conn& c) -> StoreResult<> {
            return snapshot(c, [&]() -> StoreResult<> {
                auto count = run(c, RankedPlayersS, {}, PGRES_TUPLES_OK);
                if (!count) return std::unexpected(count.error());
                page.players = toInt(PQgetvalue(count->r, 0, 0));
                auto res = run(c, RankingsS, {{lim}, {off}}, PGRES_TUPLES_OK);
                if (!res) return std::unexpected(res.error());
                for (int i = 0; i < PQntuples(res->r); ++i)
                    page.rows.push_back(
                        {value(res->r, i, 0), toInt(PQgetvalue(res->r, i, 1)), toInt(PQgetvalue(res->r, i, 2))});
                return {};
            });
        });
        if (!r) return std::unexpected(r.error());
        return page;
    }

    StoreResult<> Check() override {
        return call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, CheckS, {}, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            return {};
        });
    }

    void AbandonWaitsAt(StoreClock::time_point at) override { deadlines_.AbandonAt(at); }

    std::string_view Kind() const override { return "postgresql"; }

private:
    // A token's last use is written again once it is this old (seconds).
    static constexpr std::int64_t kTouchEvery = 60;

    static Account accountOf(PGresult* r) {
        Account a;
        a.id = toInt(PQgetvalue(r, 0, 0));
        a.username.assign(PQgetvalue(r, 0, 1), std::size_t(PQgetlength(r, 0, 1)));
        a.passwordHash.assign(PQgetvalue(r, 0, 2), std::size_t(PQgetlength(r, 0, 2)));
        a.joined = toInt(PQgetvalue(r, 0, 3));
        a.plays = toInt(PQgetvalue(r, 0, 4));
        return a;
    }

    static std::string value(PGresult* r, int row, int col) {
        return std::string(PQgetvalue(r, row, col), std::size_t(PQgetlength(r, row, col)));
    }

    // The words as a text[] literal of LIKE patterns: "%word%", with the
    // word's \ % _ escaped for LIKE, and " \ escaped for the literal.
    static std::string likeAll(const std::vector<std::string>& words) {
        std::string out = "{";
        for (const auto& w : words) {
            if (out.size() > 1) out += ',';
            out += "\"%";
            for (char ch : w) {
                if (ch == '\\' || ch == '%' || ch == '_') out += "\\\\";  // LIKE's escape, escaped for the literal
                if (ch == '"' || ch == '\\') out += '\\';
                out += ch;
            }
            out += "%\"";
        }
        return out + "}";
    }

    StoreResult<std::vector<PlayRow>> plays(Stmt which, std::vector<std::string> params) {
        std::vector<PlayRow> out;
        std::vector<Param> ps;
        for (const auto& p : params) ps.push_back({p});
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, which, ps, PGRES_TUPLES_OK);
            if (!res) return std::unexpected(res.error());
            PGresult* q = res->r;
            for (int i = 0; i < PQntuples(q); ++i) {
                PlayRow p;
                p.replayId = toInt(PQgetvalue(q, i, 0));
                p.username = value(q, i, 1);
                p.beatmapMD5 = value(q, i, 2);
                p.score = toInt(PQgetvalue(q, i, 3));
                p.accuracy = std::strtod(PQgetvalue(q, i, 4), nullptr);
                p.combo = toInt(PQgetvalue(q, i, 5));
                p.date = toInt(PQgetvalue(q, i, 6));
                p.setId = toInt(PQgetvalue(q, i, 7));
                out.push_back(std::move(p));
            }
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    // body in a read-only transaction: its statements see one snapshot.
    template <class F>
    StoreResult<> snapshot(Conn& c, F&& body) {
        if (auto b = simple(c, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"); !b) return b;
        auto r = body();
        if (!r) {
            (void)simple(c, "ROLLBACK");
            return r;
        }
        return simple(c, "COMMIT");
    }

    StoreResult<bool> upsert(Conn& c, const Score& s, std::int64_t replayId) {
        const std::string n[] = {std::to_string(s.score),  std::to_string(s.perfects), std::to_string(s.goods),
                                 std::to_string(s.misses), std::to_string(s.combo),    fmt::format("{}", s.accuracy),
                                 s.verified ? "1" : "0",   std::to_string(replayId),   std::to_string(s.accountId)};
        auto res = run(c, AddScoreS,
                       {{s.beatmapMD5}, {s.username}, {n[0]}, {n[1]}, {n[2]}, {n[3]}, {n[4]}, {n[5]}, {n[6]},
                        replayId ? Param{n[7]} : kNull, {s.mods}, s.accountId ? Param{n[8]} : kNull},
                       PGRES_COMMAND_OK);
        if (!res) return std::unexpected(res.error());
        return toInt(PQcmdTuples(res->r)) > 0;
    }

    // One bytea value of a one-parameter query, or an empty optional.
    StoreResult<std::optional<std::string>> oneBytes(Stmt which, const std::string& param) {
        std::optional<std::string> out;
        auto r = call([&](Conn& c) -> StoreResult<> {
            auto res = run(c, which, {{param}}, PGRES_TUPLES_OK, /*binaryResult=*/true);
            if (!res) return std::unexpected(res.error());
            if (PQntuples(res->r) > 0) out.emplace(PQgetvalue(res->r, 0, 0), std::size_t(PQgetlength(res->r, 0, 0)));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    // body between BEGIN and COMMIT; rolled back when it fails.
    template <class F>
    StoreResult<> transaction(Conn& c, F&& body) {
        if (auto b = simple(c, "BEGIN"); !b) return b;
        auto r = body();
        if (!r) {
            (void)simple(c, "ROLLBACK");
            return r;
        }
        return simple(c, "COMMIT");
    }

    // Borrows a connection for body; one that failed on the way (time-out,
    // lost connection) is not returned to the pool.
    template <class F>
    StoreResult<> call(F&& body) {
        auto c = pool_.Borrow(deadlines_.ForCall(opts_.callTimeout));
        if (!c) return std::unexpected(c.error());
        auto r = body(**c);
        if (!r && (r.error().unavailable || PQstatus((*c)->pg) != CONNECTION_OK ||
                   PQtransactionStatus((*c)->pg) != PQTRANS_IDLE))
            c->MarkBroken();
        return r;
    }

    // Sends what is queued and collects the statement's results, each wait
    // bounded by the deadline. The last result is kept.
    StoreResult<ResultPtr> finish(Conn& c, std::string_view what, ExecStatusType want, StoreClock::time_point deadline) {
        PGconn* pg = c.pg;
        for (;;) {
            const int f = PQflush(pg);
            if (f == 0) break;
            if (f < 0) return Unavailable(fmt::format("postgresql: {}: {}", what, connError(pg)));
            if (waitFor(PQsocket(pg), POLLOUT | POLLIN, deadline, deadlines_) == Wait::Late)
                return Unavailable(fmt::format("postgresql: {}: no answer in time", what));
            if (!PQconsumeInput(pg)) return Unavailable(fmt::format("postgresql: {}: {}", what, connError(pg)));
        }
        ResultPtr last, failed;
        for (;;) {
            while (PQisBusy(pg)) {
                if (waitFor(PQsocket(pg), POLLIN, deadline, deadlines_) == Wait::Late)
                    return Unavailable(fmt::format("postgresql: {}: no answer in time", what));
                if (!PQconsumeInput(pg)) return Unavailable(fmt::format("postgresql: {}: {}", what, connError(pg)));
            }
            PGresult* r = PQgetResult(pg);
            if (!r) break;
            ResultPtr next(r);
            const auto st = PQresultStatus(next.r);
            // The first failing result of a batch is the one worth reporting.
            if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
                if (!failed.r) failed = std::move(next);
                continue;
            }
            last = std::move(next);
        }
        if (failed.r) {
            // The primary message only: the detail of a failed row may
            // quote its values (a password hash, a replay), which the log
            // must not hold.
            const char* primary = PQresultErrorField(failed.r, PG_DIAG_MESSAGE_PRIMARY);
            std::string why = trimmed(primary ? primary : PQresultErrorMessage(failed.r));
            if (why.empty()) why = connError(pg);
            const char* state = PQresultErrorField(failed.r, PG_DIAG_SQLSTATE);
            // 57014: cancelled by the statement time-out; 55P03: lock time-out;
            // class 08: connection problems; 57P0x: the server is shutting down.
            const std::string_view code = state ? state : "";
            const bool busy = code == "57014" || code == "55P03" || code.starts_with("08") || code.starts_with("57P") ||
                              PQstatus(pg) != CONNECTION_OK;
            auto msg = fmt::format("postgresql: {}: {}", what, why);
            if (busy) return Unavailable(std::move(msg));
            return Broken(std::move(msg));
        }
        if (!last.r) return Unavailable(fmt::format("postgresql: {}: {}", what, connError(pg)));
        // A batch of commands may end in a SELECT: its rows are not wanted.
        const auto st = PQresultStatus(last.r);
        if (st != want && !(want == PGRES_COMMAND_OK && st == PGRES_TUPLES_OK))
            return Broken(fmt::format("postgresql: {}: unexpected answer {}", what, PQresStatus(st)));
        return last;
    }

    StoreResult<ResultPtr> run(Conn& c, Stmt which, const std::vector<Param>& params, ExecStatusType want,
                               bool binaryResult = false) {
        const auto deadline = deadlines_.ForCall(opts_.callTimeout);
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        std::vector<std::string> copies;  // text parameters need their terminating zero
        copies.reserve(params.size());
        for (const auto& p : params) {
            if (p.null) {
                values.push_back(nullptr);
            } else if (p.binary) {
                values.push_back(p.value.data());
            } else {
                copies.emplace_back(p.value);
                values.push_back(copies.back().c_str());
            }
            lengths.push_back(int(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        const auto& def = kStmts[which];
        if (!PQsendQueryPrepared(c.pg, def.name, int(params.size()), values.data(), lengths.data(), formats.data(),
                                 binaryResult ? 1 : 0))
            return Unavailable(fmt::format("postgresql: {}: {}", def.name, connError(c.pg)));
        return finish(c, def.name, want, deadline);
    }

    StoreResult<> simple(Conn& c, const char* sql, std::chrono::milliseconds timeout = {}) {
        const auto deadline = deadlines_.ForCall(timeout.count() ? timeout : opts_.callTimeout);
        if (!PQsendQuery(c.pg, sql)) return Unavailable(fmt::format("postgresql: {}", connError(c.pg)));
        auto r = finish(c, sql, PGRES_COMMAND_OK, deadline);
        if (!r) return std::unexpected(r.error());
        return {};
    }

    StoreResult<std::unique_ptr<Conn>> connect(StoreClock::time_point deadline) {
        // Our defaults first: the URL (expanded last) overrides any of them.
        const std::string connectSecs = std::to_string(std::max<long long>(
            2, std::chrono::duration_cast<std::chrono::seconds>(opts_.connectTimeout).count() + 1));
        const char* keys[] = {"connect_timeout", "keepalives",       "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
        const char* vals[] = {connectSecs.c_str(), "1", "30", "10", "3", "30000", "quorvel-server", url_.c_str(), nullptr};
        auto c = std::make_unique<Conn>();
        c->pg = PQconnectStartParams(keys, vals, /*expand_dbname=*/1);
        if (!c->pg || PQstatus(c->pg) == CONNECTION_BAD)
            return Unavailable(fmt::format("postgresql: connect: {}", connError(c->pg)));
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        for (;;) {
            if (opts_.cancel && opts_.cancel->load(std::memory_order_acquire))
                return Unavailable("postgresql: connect: given up (stopping)");
            if (st == PGRES_POLLING_OK) break;
            if (st == PGRES_POLLING_FAILED)
                return Unavailable(fmt::format("postgresql: connect: {}", connError(c->pg)));
            const short ev = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
            // Short slices: the cancel flag is looked at between them.
            auto slice = std::min(deadline, StoreClock::now() + std::chrono::milliseconds(50));
            if (waitFor(PQsocket(c->pg), ev, slice, deadlines_) == Wait::Late) {
                if (StoreClock::now() >= std::min(deadline, deadlines_.Abandon()))
                    return Unavailable("postgresql: connect: no answer in time");
                continue;
            }
            st = PQconnectPoll(c->pg);
        }
        if (PQsetnonblocking(c->pg, 1) != 0) return Unavailable(fmt::format("postgresql: {}", connError(c->pg)));
        // The database gives up on its side too: a statement, a lock wait
        // or a transaction left open.
        const std::string setup = fmt::format(
            "SET statement_timeout = {0}; SET lock_timeout = {0}; SET idle_in_transaction_session_timeout = {1};",
            opts_.callTimeout.count(), 4 * opts_.callTimeout.count());
        if (auto r = simple(*c, setup.c_str()); !r) return std::unexpected(r.error());
        if (!schemaReady_.load(std::memory_order_acquire)) {
            // The schema may wait on another server's lock: a little longer.
            const std::string schema = fmt::format("BEGIN; {} COMMIT;", kSchema);
            if (!PQsendQuery(c->pg, schema.c_str())) return Unavailable(fmt::format("postgresql: {}", connError(c->pg)));
            auto r = finish(*c, "schema", PGRES_COMMAND_OK, std::max(deadline, StoreClock::now() + 4 * opts_.callTimeout));
            if (!r) return std::unexpected(r.error());
            schemaReady_.store(true, std::memory_order_release);
        }
        for (const auto& def : kStmts) {
            if (!PQsendPrepare(c->pg, def.name, def.sql, 0, nullptr))
                return Unavailable(fmt::format("postgresql: prepare {}: {}", def.name, connError(c->pg)));
            if (auto r = finish(*c, def.name, PGRES_COMMAND_OK, deadline); !r) return std::unexpected(r.error());
        }
        return c;
    }

    std::string url_;
    StoreOptions opts_;
    Deadlines deadlines_;
    std::atomic<bool> schemaReady_{false};
    ConnectionPool<Conn> pool_;
};

}  // namespace

Result<std::unique_ptr<Store>> OpenPostgres(const std::string& url, const StoreOptions& opts) {
    auto s = std::make_unique<PostgresStore>(url, opts);
    if (auto r = s->Init(); !r) return Fail(r.error());
    return std::unique_ptr<Store>(std::move(s));
}

}  // namespace qv::server

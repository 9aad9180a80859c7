// The PostgreSQL back-end: each connection prepares its statements once and
// then only executes them with bound parameters. The server keeps nothing
// between requests, so any number of server processes can share a database.
#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "store.h"

namespace qv::server {
namespace {

// Made once per database; the advisory lock keeps server processes that
// start together from racing on it.
constexpr const char* kSchema = R"sql(
SET client_min_messages TO warning;
SELECT pg_advisory_xact_lock(727001);
CREATE TABLE IF NOT EXISTS scores (
    id BIGSERIAL PRIMARY KEY,
    beatmap_md5 TEXT NOT NULL,
    username TEXT NOT NULL,
    score BIGINT NOT NULL,
    perfects BIGINT NOT NULL,
    goods BIGINT NOT NULL,
    misses BIGINT NOT NULL,
    combo BIGINT NOT NULL,
    accuracy DOUBLE PRECISION NOT NULL,
    submitted_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS scores_by_map ON scores (beatmap_md5, username, score DESC);
CREATE TABLE IF NOT EXISTS beatmaps (
    md5 TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    uploader TEXT NOT NULL,
    size BIGINT NOT NULL,
    data BYTEA NOT NULL,
    uploaded_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
)sql";

struct StmtDef {
    const char* name;
    const char* sql;
    int params;
};

enum Stmt { AddScoreS, BoardS, PutMapS, GetMapS, CountS, CheckS, kStmtCount };

constexpr std::array<StmtDef, kStmtCount> kStmts = {{
    {"add_score",
     "INSERT INTO scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy) "
     "VALUES ($1, $2, $3::bigint, $4::bigint, $5::bigint, $6::bigint, $7::bigint, $8::double precision)",
     8},
    {"board",
     "SELECT username, score, accuracy, combo FROM ("
     " SELECT username, score, accuracy, combo, id,"
     "  ROW_NUMBER() OVER (PARTITION BY username ORDER BY score DESC, accuracy DESC, id ASC) AS rn"
     " FROM scores WHERE beatmap_md5 = $1) AS best "
     "WHERE rn = 1 ORDER BY score DESC, accuracy DESC, id ASC LIMIT $2::integer",
     2},
    {"put_map",
     "INSERT INTO beatmaps (md5, filename, uploader, size, data) VALUES ($1, $2, $3, $4::bigint, $5::bytea) "
     "ON CONFLICT (md5) DO NOTHING",
     5},
    {"get_map", "SELECT data FROM beatmaps WHERE md5 = $1", 1},
    {"count_scores", "SELECT COUNT(*) FROM scores WHERE beatmap_md5 = $1", 1},
    {"check", "SELECT 1", 0},
}};

struct Conn {
    PGconn* pg = nullptr;
    ~Conn() { PQfinish(pg); }
};

struct ResultPtr {
    PGresult* r;
    explicit ResultPtr(PGresult* res) : r(res) {}
    ~ResultPtr() { PQclear(r); }
    ResultPtr(const ResultPtr&) = delete;
    ResultPtr& operator=(const ResultPtr&) = delete;
};

std::string connError(PGconn* pg) {
    std::string s = pg ? PQerrorMessage(pg) : "out of memory";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::int64_t toInt(const char* s) {
    std::int64_t v = 0;
    std::from_chars(s, s + std::strlen(s), v);
    return v;
}

// One parameter: text, or binary bytes (the archive).
struct Param {
    std::string value;
    bool binary = false;
};

class PostgresStore final : public Store {
public:
    explicit PostgresStore(std::string url) : url_(std::move(url)), pool_([this] { return connect(); }) {}

    Result<> Init() {
        auto c = pool_.Borrow();
        if (!c) return Fail(c.error());
        return {};
    }

    Result<> AddScore(const Score& s) override {
        auto r = exec(AddScoreS, {{s.beatmapMD5},
                                  {s.username},
                                  {std::to_string(s.score)},
                                  {std::to_string(s.perfects)},
                                  {std::to_string(s.goods)},
                                  {std::to_string(s.misses)},
                                  {std::to_string(s.combo)},
                                  {fmt::format("{}", s.accuracy)}},
                       PGRES_COMMAND_OK, [](PGresult*) {});
        return r;
    }

    Result<std::vector<BoardRow>> Leaderboard(std::string_view md5, int limit) override {
        std::vector<BoardRow> rows;
        auto r = exec(BoardS, {{std::string(md5)}, {std::to_string(limit)}}, PGRES_TUPLES_OK, [&](PGresult* res) {
            const int n = PQntuples(res);
            rows.reserve(std::size_t(n));
            for (int i = 0; i < n; ++i) {
                BoardRow b;
                b.username.assign(PQgetvalue(res, i, 0), std::size_t(PQgetlength(res, i, 0)));
                b.score = toInt(PQgetvalue(res, i, 1));
                b.accuracy = std::strtod(PQgetvalue(res, i, 2), nullptr);
                b.combo = toInt(PQgetvalue(res, i, 3));
                rows.push_back(std::move(b));
            }
        });
        if (!r) return Fail(r.error());
        return rows;
    }

    Result<bool> PutBeatmap(const Upload& u) override {
        bool added = false;
        auto r = exec(PutMapS,
                      {{u.md5}, {u.filename}, {u.uploader}, {std::to_string(u.data.size())}, {u.data, true}},
                      PGRES_COMMAND_OK, [&](PGresult* res) { added = toInt(PQcmdTuples(res)) > 0; });
        if (!r) return Fail(r.error());
        return added;
    }

    Result<std::optional<std::string>> BeatmapData(std::string_view md5) override {
        std::optional<std::string> out;
        auto r = exec(GetMapS, {{std::string(md5)}}, PGRES_TUPLES_OK,
                      [&](PGresult* res) {
                          if (PQntuples(res) > 0)
                              out.emplace(PQgetvalue(res, 0, 0), std::size_t(PQgetlength(res, 0, 0)));
                      },
                      /*binaryResult=*/true);
        if (!r) return Fail(r.error());
        return out;
    }

    Result<std::int64_t> CountScores(std::string_view md5) override {
        std::int64_t n = 0;
        auto r = exec(CountS, {{std::string(md5)}}, PGRES_TUPLES_OK, [&](PGresult* res) { n = toInt(PQgetvalue(res, 0, 0)); });
        if (!r) return Fail(r.error());
        return n;
    }

    Result<> Check() override { return exec(CheckS, {}, PGRES_TUPLES_OK, [](PGresult*) {}); }

    std::string_view Kind() const override { return "postgresql"; }

private:
    template <class F>
    Result<> exec(Stmt which, const std::vector<Param>& params, ExecStatusType want, F&& take,
                  bool binaryResult = false) {
        auto c = pool_.Borrow();
        if (!c) return Fail(c.error());
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& p : params) {
            values.push_back(p.value.c_str());
            lengths.push_back(int(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        const auto& def = kStmts[which];
        ResultPtr res(PQexecPrepared((*c)->pg, def.name, int(params.size()), values.data(), lengths.data(),
                                     formats.data(), binaryResult ? 1 : 0));
        if (PQresultStatus(res.r) != want) {
            std::string why = res.r ? PQresultErrorMessage(res.r) : connError((*c)->pg);
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            if (PQstatus((*c)->pg) != CONNECTION_OK) c->MarkBroken();
            return Fail("postgresql: {}: {}", def.name, why);
        }
        take(res.r);
        return {};
    }

    Result<std::unique_ptr<Conn>> connect() {
        auto c = std::make_unique<Conn>();
        c->pg = PQconnectdb(url_.c_str());
        if (PQstatus(c->pg) != CONNECTION_OK) return Fail("postgresql: connect: {}", connError(c->pg));
        {
            // Several statements in one simple query run as one transaction.
            ResultPtr r(PQexec(c->pg, kSchema));
            if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
                return Fail("postgresql: schema: {}", connError(c->pg));
        }
        for (const auto& def : kStmts) {
            ResultPtr r(PQprepare(c->pg, def.name, def.sql, def.params, nullptr));
            if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
                return Fail("postgresql: prepare {}: {}", def.name, connError(c->pg));
        }
        return c;
    }

    std::string url_;
    ConnectionPool<Conn> pool_;
};

}  // namespace

Result<std::unique_ptr<Store>> OpenPostgres(const std::string& url) {
    auto s = std::make_unique<PostgresStore>(url);
    if (auto r = s->Init(); !r) return Fail(r.error());
    return std::unique_ptr<Store>(std::move(s));
}

}  // namespace qv::server

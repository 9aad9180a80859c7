// One table of storage cases, run against both back-ends: SQLite in a
// temporary file, PostgreSQL on the throw-away server that the test run
// starts (its URL is in the file named by QV_POSTGRES_URL_FILE).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "core/md5.h"
#include "server_support.h"
#include "sets.h"
#include "store.h"

namespace qv::server {
namespace {

namespace fs = std::filesystem;
using testsupport::PostgresURL;
using testsupport::SQLiteFile;

// One back-end per suite instantiation: name becomes the printed parameter and db yields the
// connection string that OpenStore is given.
struct Backend {
    std::string name;
    // StoreTest calls this once per case in SetUp; OwnDatabase leaves it empty and picks its
    // database from name alone.
    std::function<std::string()> db;  // what --db would be

    // Lets gtest print the parameter as its name instead of a byte dump of the struct.
    friend void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
};

// Hashes no other case uses, so the cases share one PostgreSQL database.
std::string freshMD5() {
    // Seeded once per process, so every call in every case draws from one stream; two calls give
    // the same hash only if the engine repeats a value.
    static std::mt19937_64 rng{std::random_device{}()};
    // Hashing the drawn number gives a string in the same form as MD5Hex gives for real archives,
    // so it is used like a real beatmap hash.
    return MD5Hex(std::to_string(rng()));
}

// Fixed judgement counts and a combo of 4 for every play; KeepsEachPlayersBestOnly expects that
// combo of 4 back in its BoardRow.
Score score(const std::string& md5, std::string name, std::int64_t points, double acc = 90) {
    Score s;
    s.beatmapMD5 = md5;
    s.username = std::move(name);
    s.score = points;
    s.perfects = 5;
    s.goods = 1;
    s.misses = 2;
    s.combo = 4;
    s.accuracy = acc;
    return s;
}

// An archive's bytes in an unlinked temporary file, as the server holds them.
struct HeldFile {
    // Stays -1 only if mkstemp fails; size is recorded so upload can pass it along with the
    // descriptor.
    int fd = -1;
    std::uint64_t size = 0;
    explicit HeldFile(const std::string& bytes) {
        // mkstemp rewrites the trailing XXXXXX in place, so the template must be a writable array,
        // not a pointer to a literal.
        char path[] = "/tmp/qv_held_XXXXXX";
        // Unlinking right after creation leaves the file reachable only through fd; its storage
        // goes away when the descriptor is closed.
        fd = ::mkstemp(path);
        ::unlink(path);
        // A short or failed write is counted as a failure, but construction still finishes.
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        size = bytes.size();
    }
    // Closing the only descriptor releases the unlinked file.
    ~HeldFile() { ::close(fd); }
    // Every call hands out the same descriptor and size, so one HeldFile backs several PutBeatmap
    // calls in a case; name and uploader default to Set.osz and alice.
    ArchiveUpload upload(const std::string& md5, std::string name = "Set.osz", std::string by = "alice") const {
        return {md5, std::move(name), std::move(by), fd, size};
    }
};

// Each case gets its own Store opened in SetUp on the parameter's database; cases on PostgreSQL
// share that database, so they rely on fresh hashes and names.
class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // An empty string here means no server is configured; the assert fails the case instead of
        // opening some default database.
        db_ = GetParam().db();
        ASSERT_FALSE(db_.empty()) << "no PostgreSQL server for this run (QV_POSTGRES_URL_FILE)";
        auto s = OpenStore(db_);
        ASSERT_TRUE(s) << s.error().what();
        // OpenStore yields an expected holding a unique_ptr, which is moved into the fixture.
        store_ = std::move(*s);
    }
    void TearDown() override {
        // The store is destroyed first so it lets go of the SQLite file before the file is
        // deleted.
        store_.reset();
        // SQLite may leave -wal and -shm files beside the main file, so all three names are
        // removed; PostgreSQL rows stay behind.
        if (!IsPostgresURL(db_))
            for (const char* ext : {"", "-wal", "-shm"}) fs::remove(db_ + ext);
    }

    std::string db_;
    std::unique_ptr<Store> store_;
};

// The table pins the keep rule: a higher score replaces, an equal score replaces only with higher
// accuracy, and a repeat of the same score and accuracy is refused.
TEST_P(StoreTest, KeepsEachPlayersBestOnly) {
    const std::string md5 = freshMD5(), other = freshMD5();
    Store& s = *store_;
    struct {
        Score sc;
        bool stored;
    } plays[] = {
        {score(md5, "carol", 500), true},
        {score(md5, "alice", 700), true},
        {score(md5, "alice", 900), true},
        {score(md5, "alice", 100), false},      // worse
        {score(md5, "alice", 900), false},      // the same again
        {score(md5, "alice", 900, 95), true},   // same score, better accuracy
        {score(md5, "alice", 900, 94), false},  // same score, worse accuracy
        {score(md5, "bob", 700, 99), true},
        {score(md5, "dave", 700, 80), true},
        {score(md5, "erin", 700, 80), true},  // same as dave, later
        {score(other, "zed", 99999), true},
    };
    // AddScore yields an error on failure, otherwise a bool telling whether the play became the
    // player's kept row; each value is checked against the table.
    for (const auto& p : plays) {
        auto r = s.AddScore(p.sc);
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(*r, p.stored) << p.sc.username << " " << p.sc.score << " " << p.sc.accuracy;
    }
    auto rows = s.Leaderboard(md5, 50);
    ASSERT_TRUE(rows) << rows.error().what();
    std::vector<std::string> names;
    for (const auto& r : *rows) names.push_back(r.username);
    // Order is score descending, then accuracy descending, then earlier first: alice 900, bob
    // 700/99, dave 700/80 ahead of erin 700/80 because dave came first, carol 500.
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "dave", "erin", "carol"}));
    // The kept alice row is the 900 at 95 accuracy, with the combo of 4 from the helper.
    EXPECT_EQ((*rows)[0], (BoardRow{"alice", 900, 95, 4}));
    // Five players hold rows on md5; the refused plays and zed's play on the other hash are not
    // counted.
    EXPECT_EQ(*s.CountScores(md5), 5);

    // The limit caps the rows returned: 2 of the 5 here.
    auto top2 = s.Leaderboard(md5, 2);
    ASSERT_TRUE(top2);
    EXPECT_EQ(top2->size(), 2u);
    // A hash with no plays gives an empty list, not an error.
    auto none = s.Leaderboard(freshMD5(), 50);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The names carry quotes, a comment marker, backslashes, non-ASCII letters and LIKE wildcards;
// each must come back byte for byte.
TEST_P(StoreTest, TextIsStoredAsGivenNeverRunAsSQL) {
    const std::string md5 = freshMD5();
    const std::string names[] = {"x'); DROP TABLE best_scores; --", "\"quoted\" \\ back", "名前 Ünï", "%_*"};
    // Four distinct names, one play each, give four rows.
    for (const auto& n : names) ASSERT_TRUE(store_->AddScore(score(md5, n, 1)));
    auto rows = store_->Leaderboard(md5, 50);
    ASSERT_TRUE(rows) << rows.error().what();
    ASSERT_EQ(rows->size(), 4u);
    std::set<std::string> got;
    for (const auto& r : *rows) got.insert(r.username);
    for (const auto& n : names) EXPECT_TRUE(got.contains(n)) << n;
    // A hash that looks like a pattern matches nothing.
    auto wild = store_->Leaderboard("%", 50);
    // A bare % used as the hash must match nothing, so lookup by hash is an exact comparison, not
    // a pattern.
    ASSERT_TRUE(wild);
    EXPECT_TRUE(wild->empty());
}

TEST_P(StoreTest, ArchivesStoredOnceInPartsUnderTheQuota) {
    // Larger than one stored part, with bytes of every value.
    std::string bytes(2'500'000, '\0');
    // The fixed seed gives the same bytes on every run; appending a fresh hash makes the archive's
    // MD5 new, so a shared PostgreSQL database cannot already hold it.
    std::mt19937 rng(7);
    for (auto& c : bytes) c = char(rng());
    bytes += freshMD5();
    const std::string md5 = MD5Hex(bytes);
    HeldFile held(bytes);
    // Other cases may already have stored archives in the same database, so the quota checks are
    // made relative to this total.
    auto before = store_->StoredBytes();
    ASSERT_TRUE(before) << before.error().what();

    // The quota counts what is stored already.
    auto full = store_->PutBeatmap(held.upload(md5), *before + bytes.size() - 1);
    ASSERT_TRUE(full) << full.error().what();
    EXPECT_EQ(*full, PutOutcome::NoRoom);
    // BeatmapData yields an expected optional; a NoRoom outcome must leave no archive under the
    // hash.
    EXPECT_FALSE(store_->BeatmapData(md5)->has_value());

    // A limit of exactly B + N fits, so the quota is inclusive.
    auto first = store_->PutBeatmap(held.upload(md5), *before + bytes.size());
    ASSERT_TRUE(first) << first.error().what();
    EXPECT_EQ(*first, PutOutcome::Stored);
    // Same hash under another file name and uploader: AlreadyStored even with an unlimited quota,
    // and the byte total grows only once.
    auto again = store_->PutBeatmap(held.upload(md5, "Other name.osz", "bob"), std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, PutOutcome::AlreadyStored);
    EXPECT_EQ(*store_->StoredBytes(), *before + bytes.size());

    auto data = store_->BeatmapData(md5);
    ASSERT_TRUE(data) << data.error().what();
    ASSERT_TRUE(data->has_value());
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two multi-megabyte
    // strings.
    EXPECT_TRUE(**data == bytes);
    auto missing = store_->BeatmapData(freshMD5());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

// All threads share one Store, so its AddScore and Leaderboard must be usable from several threads
// at once.
TEST_P(StoreTest, ConcurrentWritersLoseNothing) {
    const std::string md5 = freshMD5();
    // 8 threads of 40 rounds each: 640 writes and 40 reads in total.
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> failed{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied per thread; store_ and failed are shared by reference.
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread's own player improves; a new player each time as well.
                if (!store_->AddScore(score(md5, "p" + std::to_string(t), i))) ++failed;
                if (!store_->AddScore(score(md5, "q" + std::to_string(t) + "_" + std::to_string(i), 1))) ++failed;
                // Every eighth round, i = 0, 8, 16, 24 and 32, also reads the board while other
                // threads write.
                if (i % 8 == 0 && !store_->Leaderboard(md5, 50)) ++failed;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failed, 0);
    auto stored = store_->CountScores(md5);
    ASSERT_TRUE(stored) << stored.error().what();
    // 8 p players plus 8 × 40 q players gives 328 kept rows.
    EXPECT_EQ(*stored, kThreads + kThreads * kEach);
    // The q players all scored 1, so the top 8 must be exactly the 8 p players.
    auto rows = store_->Leaderboard(md5, kThreads);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), std::size_t(kThreads));
    // Each p player's last play, 39, must be the one kept; a lost update would leave a lower
    // score.
    for (const auto& r : *rows) EXPECT_EQ(r.score, kEach - 1) << r.username;
}

// Data written through one Store must still be there after it is destroyed and the same database
// is opened again.
TEST_P(StoreTest, ReopenedStoreKeepsTheData) {
    const std::string md5 = freshMD5();
    ASSERT_TRUE(store_->AddScore(score(md5, "kept", 42)));
    store_.reset();
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    store_ = std::move(*s);
    // Check must succeed on a database the store opened before.
    EXPECT_TRUE(store_->Check());
    auto rows = store_->Leaderboard(md5, 50);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].username, "kept");
}

// What a kept play holds: a verified play is kept over one that is not, its
// replay with it (the one it replaces is dropped), its .osu text once.
TEST_P(StoreTest, VerifiedPlaysKeepTheirReplay) {
    const std::string md5 = freshMD5();
    // The hash in the text keeps it distinct per run, and the 0xff byte checks that non-UTF-8 text
    // is kept as is.
    const std::string osu = "osu file format v14\n// " + md5 + "\n\xff bytes of any value";
    // Builds alice's verified play with mods, a replay and the .osu text; only the points and the
    // replay differ between calls.
    auto verified = [&](std::int64_t points, std::string_view replay) {
        Score s = score(md5, "alice", points);
        s.verified = true;
        s.mods = "NF";
        s.replay = replay;
        s.beatmap = osu;
        return s;
    };
    // Expects exactly one row for the hash; a default BoardRow is returned when there is none, so
    // later checks fail instead of reading past the end.
    auto row = [&] {
        auto rows = store_->Leaderboard(md5, 50);
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? (*rows)[0] : BoardRow{};
    };
    ASSERT_TRUE(*store_->AddScore(score(md5, "alice", 900)));
    EXPECT_FALSE(row().verified);
    // A replayId of 0 stands for no replay; the unverified play has none.
    EXPECT_EQ(row().replayId, 0);

    // Lower, but judged: it takes the place of the one that was not.
    auto added = store_->AddScore(verified(500, "first replay"));
    ASSERT_TRUE(added.has_value()) << added.error().what();
    ASSERT_TRUE(*added);
    const BoardRow first = row();
    EXPECT_TRUE(first.verified);
    EXPECT_EQ(first.score, 500);
    ASSERT_GT(first.replayId, 0);
    // ReplayText and BeatmapText yield an expected optional string; comparing against a plain
    // string checks that it is present and equal.
    EXPECT_EQ(*store_->ReplayText(first.replayId), "first replay");
    EXPECT_EQ(*store_->BeatmapText(md5), osu);

    // Neither an unjudged higher score nor a judged lower one replaces it.
    EXPECT_FALSE(*store_->AddScore(score(md5, "alice", 2000)));
    EXPECT_FALSE(*store_->AddScore(verified(400, "worse replay")));
    EXPECT_EQ(row(), first);

    // A better judged play does, and only its replay is kept.
    ASSERT_TRUE(*store_->AddScore(verified(800, "better replay")));
    const BoardRow better = row();
    EXPECT_EQ(better.score, 800);
    // The better play gets a new replay id.
    EXPECT_NE(better.replayId, first.replayId);
    EXPECT_EQ(*store_->ReplayText(better.replayId), "better replay");
    // The replaced replay can no longer be read by its old id.
    EXPECT_FALSE(store_->ReplayText(first.replayId)->has_value());
    // The .osu text is stored once per hash and survives the replacement.
    EXPECT_EQ(*store_->BeatmapText(md5), osu);
    EXPECT_FALSE(store_->BeatmapText(freshMD5())->has_value());
}

TEST_P(StoreTest, AccountsAreUniqueByTheirKeysAndCountTheirPlays) {
    // Twelve characters of a fresh hash make the account names and emails unique in a shared
    // database.
    const std::string tag = freshMD5().substr(0, 12);
    // Display name and email differ from their keys only in case; the last two fields are the
    // password hash and the joined time, as read back below.
    const NewAccount ann{"Ann" + tag, "ann" + tag, "Ann@" + tag + ".test", "ann@" + tag + ".test", "$argon2id$x", 1000};
    auto made = store_->CreateAccount(ann);
    ASSERT_TRUE(made) << made.error().what();
    ASSERT_EQ(made->outcome, CreateOutcome::Created);
    NewAccount sameName = ann;
    // Same name key with a new email gives NameTaken.
    sameName.email = sameName.emailKey = "other@" + tag + ".test";
    EXPECT_EQ(store_->CreateAccount(sameName)->outcome, CreateOutcome::NameTaken);
    NewAccount sameEmail = ann;
    // Same email key with a new name gives EmailTaken.
    sameEmail.username = sameEmail.nameKey = "bea" + tag;
    EXPECT_EQ(store_->CreateAccount(sameEmail)->outcome, CreateOutcome::EmailTaken);

    // FindAccount accepts either key and returns the same account.
    for (const std::string& key : {ann.nameKey, ann.emailKey}) {
        auto found = store_->FindAccount(key);
        ASSERT_TRUE(found && found->has_value()) << key;
        EXPECT_EQ((*found)->id, made->id);
        EXPECT_EQ((*found)->username, ann.username);
        EXPECT_EQ((*found)->passwordHash, "$argon2id$x");
        EXPECT_EQ((*found)->joined, 1000);
    }
    // The display name "Ann…" differs from the key "ann…", so looking it up by display name finds
    // nothing.
    EXPECT_FALSE(store_->FindAccount(ann.username)->has_value()) << "found by its key only";

    // Every play of the account counts, kept or not.
    const std::string md5 = freshMD5();
    // Plays 10, 5 and 20: the 5 is refused and the 20 replaces the 10, yet plays counts all three
    // submissions.
    for (std::int64_t points : {10, 5, 20}) {
        Score s = score(md5, ann.username, points);
        s.accountId = made->id;
        ASSERT_TRUE(store_->AddScore(s));
    }
    EXPECT_EQ((*store_->FindAccount(ann.nameKey))->plays, 3);
    EXPECT_EQ((*store_->Leaderboard(md5, 50))[0].score, 20);
}

TEST_P(StoreTest, TokensExpireWhenUnusedAndOnlyAFewAreKept) {
    const std::string tag = freshMD5().substr(0, 12);
    auto made = store_->CreateAccount({"t" + tag, "t" + tag, "t@" + tag + ".test", "t@" + tag + ".test", "h", 0});
    ASSERT_TRUE(made && made->outcome == CreateOutcome::Created);
    // One day is 86,400 s, so the idle limit is 2,592,000 s.
    const std::int64_t day = 24 * 3600, idle = 30 * day, t0 = 1'800'000'000;
    const std::string token = "token-" + tag;
    ASSERT_TRUE(store_->AddSession(token, made->id, t0, idle, 20));
    // Looks the token up at time t; an error fails the case, and an empty result reads as false.
    auto at = [&](std::int64_t t) {
        auto a = store_->SessionAccount(token, t, idle);
        EXPECT_TRUE(a) << a.error().what();
        return a && a->has_value();
    };
    // Each use starts the 30 days again.
    EXPECT_TRUE(at(t0 + 29 * day));
    EXPECT_TRUE(at(t0 + 58 * day));
    EXPECT_FALSE(at(t0 + 88 * day + 1));
    // After expiring, the token fails even at an earlier time, so the row was removed.
    EXPECT_FALSE(at(t0 + 58 * day)) << "an expired token is gone, not only refused";
    // EndSession returns false when there was no session to end.
    EXPECT_FALSE(*store_->EndSession(token));

    // Logging out ends it at once.
    ASSERT_TRUE(store_->AddSession(token, made->id, t0, idle, 20));
    // EndSession returns true when it removed one, and the token stops working at once.
    EXPECT_TRUE(*store_->EndSession(token));
    EXPECT_FALSE(at(t0));

    // Of many logins the most recent few stay.
    for (int i = 0; i < 22; ++i) ASSERT_TRUE(store_->AddSession(token + std::to_string(i), made->id, t0 + i, idle, 20));
    EXPECT_FALSE(store_->SessionAccount(token + "0", t0 + 30, idle)->has_value());
    EXPECT_FALSE(store_->SessionAccount(token + "1", t0 + 30, idle)->has_value());
    EXPECT_TRUE(store_->SessionAccount(token + "2", t0 + 30, idle)->has_value());
    EXPECT_TRUE(store_->SessionAccount(token + "21", t0 + 30, idle)->has_value());
}

// The name generator gives each instantiation a fixed suffix, so cases read StoreTest.X/sqlite.
INSTANTIATE_TEST_SUITE_P(SQLite, StoreTest, ::testing::Values(Backend{"sqlite", [] { return SQLiteFile(); }}),
                         [](const auto&) { return std::string("sqlite"); });
// PostgresURL is passed as the db function itself.
INSTANTIATE_TEST_SUITE_P(PostgreSQL, StoreTest, ::testing::Values(Backend{"postgresql", PostgresURL}),
                         [](const auto&) { return std::string("postgresql"); });

// A database of this back-end of its own (PostgreSQL: a new database on the
// run's server), for cases that change the schema.
class OwnDatabase : public ::testing::TestWithParam<Backend> {
protected:
    // SQLite gets its own file and returns early with name_ empty, which the other members take to
    // mean SQLite.
    void SetUp() override {
        if (GetParam().name == "sqlite") {
            db_ = SQLiteFile();
            return;
        }
        const std::string base = PostgresURL();
        ASSERT_FALSE(base.empty()) << "no PostgreSQL server for this run";
        // The process id and the shared counter keep the database name distinct between cases and
        // between processes running at once.
        name_ = "qv_own_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
        ASSERT_TRUE(testsupport::PostgresExec(base, "CREATE DATABASE " + name_));
        // db_ points at the new database on the same server as base.
        db_ = testsupport::PostgresWithDatabase(base, name_);
    }
    void TearDown() override {
        // WITH (FORCE) ends any sessions still connected to the database so that the drop goes
        // ahead.
        if (!name_.empty()) testsupport::PostgresExec(PostgresURL(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        else
            for (const char* ext : {"", "-wal", "-shm"}) fs::remove(db_ + ext);
    }
    // Runs SQL on the database directly, around the store.
    bool Exec(const std::string& sql) {
        // A non-empty name_ marks PostgreSQL.
        if (!name_.empty()) return testsupport::PostgresExec(db_, sql);
        sqlite3* h = nullptr;
        // The statement runs only if the open succeeded; the handle is closed either way, since
        // sqlite3_close accepts null and a handle left by a failed open.
        bool ok = sqlite3_open(db_.c_str(), &h) == SQLITE_OK &&
                  sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(h);
        return ok;
    }

    std::string db_, name_;
    // A single counter shared by every OwnDatabase case in the process.
    static inline int counter_ = 0;
};

TEST_P(OwnDatabase, EarlierTablesAreBroughtOver) {
    // The tables of the version that kept every submission and whole archives.
    const bool pg = !name_.empty();
    const std::string serial = pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
    const std::string blob = pg ? "BYTEA" : "BLOB";
    const std::string now = pg ? "TIMESTAMPTZ NOT NULL DEFAULT now()" : "INTEGER NOT NULL DEFAULT 0";
    // The old scores table kept every submission, not only each player's best.
    ASSERT_TRUE(Exec("CREATE TABLE scores (id " + serial +
                     ", beatmap_md5 TEXT NOT NULL, username TEXT NOT NULL, score BIGINT NOT NULL, perfects BIGINT NOT "
                     "NULL, goods BIGINT NOT NULL, misses BIGINT NOT NULL, combo BIGINT NOT NULL, accuracy DOUBLE "
                     "PRECISION NOT NULL, submitted_at " + now + ")"));
    ASSERT_TRUE(Exec("CREATE TABLE beatmaps (md5 TEXT PRIMARY KEY, filename TEXT NOT NULL, uploader TEXT NOT NULL, "
                     "size BIGINT NOT NULL, data " + blob + " NOT NULL, uploaded_at " + now + ")"));
    const std::string m(32, 'a');
    // ann plays 10, 30 and 20 and then ben plays 30, all in one statement, so ann's 30 has the
    // earlier id.
    ASSERT_TRUE(Exec("INSERT INTO scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy) VALUES "
                     "('" + m + "', 'ann', 10, 1, 1, 1, 1, 50), ('" + m + "', 'ann', 30, 1, 1, 1, 7, 60), "
                     "('" + m + "', 'ann', 20, 1, 1, 1, 1, 70), ('" + m + "', 'ben', 30, 1, 1, 1, 2, 60)"));
    ASSERT_TRUE(Exec(std::string("INSERT INTO beatmaps (md5, filename, uploader, size, data) VALUES ('") + m +
                     "', 'a.osz', 'ann', 3, " + (pg ? "'\\x504b03'::bytea" : "X'504b03'") + ")"));

    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    auto rows = (*s)->Leaderboard(m, 50);
    ASSERT_TRUE(rows) << rows.error().what();
    // ann's best (30, the earlier one) and ben's 30, ann first as the earlier.
    EXPECT_EQ(*rows, (std::vector<BoardRow>{{"ann", 30, 60, 7}, {"ben", 30, 60, 2}}));
    // The four old submissions become two kept rows.
    EXPECT_EQ(*(*s)->CountScores(m), 2);
    auto data = (*s)->BeatmapData(m);
    ASSERT_TRUE(data && data->has_value());
    EXPECT_EQ(**data, "PK\x03");
    // The archive total is the size of the one old archive, 3 bytes.
    EXPECT_EQ(*(*s)->StoredBytes(), 3u);
    // New plays go on from there: ann improves, ben does not.
    EXPECT_TRUE(*(*s)->AddScore(score(m, "ann", 31)));
    EXPECT_FALSE(*(*s)->AddScore(score(m, "ben", 29)));
}

TEST_P(OwnDatabase, ScoresKeptBeforeAccountsStayUnverified) {
    // best_scores as it was before accounts and replays.
    const bool pg = !name_.empty();
    if (pg) {
        ASSERT_TRUE(Exec("CREATE SEQUENCE best_scores_seq"));
    }
    ASSERT_TRUE(Exec(std::string("CREATE TABLE best_scores (beatmap_md5 TEXT NOT NULL, username TEXT NOT NULL, score BIGINT "
                                 "NOT NULL, perfects BIGINT NOT NULL, goods BIGINT NOT NULL, misses BIGINT NOT NULL, "
                                 "combo BIGINT NOT NULL, accuracy DOUBLE PRECISION NOT NULL, seq BIGINT NOT NULL, "
                                 "submitted_at ") +
                     (pg ? "TIMESTAMPTZ NOT NULL DEFAULT now()" : "INTEGER NOT NULL DEFAULT 0") +
                     ", PRIMARY KEY (beatmap_md5, username))"));
    const std::string m(32, 'c');
    ASSERT_TRUE(Exec("INSERT INTO best_scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, "
                     "seq) VALUES ('" + m + "', 'ann', 50, 1, 1, 1, 3, 50, 1), ('" + m + "', 'ben', 40, 1, 1, 1, 2, 40, 2)"));
    if (pg) {
        ASSERT_TRUE(Exec("SELECT setval('best_scores_seq', 2)"));
    }

    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    auto rows = (*s)->Leaderboard(m, 50);
    ASSERT_TRUE(rows) << rows.error().what();
    // Rows carried over have replayId 0 and verified false.
    EXPECT_EQ(*rows, (std::vector<BoardRow>{{"ann", 50, 50, 3, 0, false}, {"ben", 40, 40, 2, 0, false}}));
    // Plays go on from there, judged ones first.
    Score judged = score(m, "ben", 30);
    judged.verified = true;
    judged.replay = "r";
    judged.beatmap = "b";
    EXPECT_TRUE(*(*s)->AddScore(judged));
    EXPECT_TRUE(*(*s)->AddScore(score(m, "cat", 45)));
    rows = (*s)->Leaderboard(m, 50);
    ASSERT_TRUE(rows && rows->size() == 3);
    // Order is ann 50, cat 45, ben 30, so the verified row is last.
    EXPECT_EQ((*rows)[2].username, "ben");
    EXPECT_TRUE((*rows)[2].verified);
    EXPECT_EQ(*(*s)->ReplayText((*rows)[2].replayId), "r");
    // Of the kept rows only the judged one is a recent play or ranked.
    auto recent = (*s)->RecentPlays(50);
    ASSERT_TRUE(recent) << recent.error().what();
    ASSERT_EQ(recent->size(), 1u);
    EXPECT_EQ((*recent)[0].username, "ben");
    EXPECT_EQ((*(*s)->Rankings(0, 50)).rows, (std::vector<RankRow>{{"ben", 30, 1}}));
    // Opened again, nothing is changed a second time.
    s->reset();
    auto again = OpenStore(db_);
    ASSERT_TRUE(again) << again.error().what();
    EXPECT_EQ(*(*again)->Leaderboard(m, 50), *rows);
}

// Kept replays and .osu texts stay within their quota; a replay replaced
// gives its room back.
TEST_P(OwnDatabase, ReplaysStayWithinTheirQuota) {
    // maxScoreBytes caps replays plus .osu texts together at 100 bytes.
    StoreOptions o;
    o.maxScoreBytes = 100;
    auto s = OpenStore(db_, o);
    ASSERT_TRUE(s) << s.error().what();
    Store& st = **s;
    const std::string m(32, 'd'), osu(40, 'o');
    auto judged = [&](const std::string& player, std::int64_t points, std::size_t replayBytes) {
        const std::string replay(replayBytes, 'r');
        Score sc = score(m, player, points);
        sc.verified = true;
        sc.replay = replay;
        sc.beatmap = osu;
        return st.AddScore(sc);
    };
    // A 40-byte .osu text plus a 30-byte replay makes 70.
    ASSERT_TRUE(judged("ann", 10, 30));  // 40 + 30
    EXPECT_EQ(*st.ScoreBytes(), 70u);
    // The text for m is already stored, so only the 31-byte replay counts: 70 + 31 = 101 > 100,
    // which is an error flagged full, not a false.
    auto full = judged("ben", 10, 31);  // the text is there already: 70 + 31
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().full);
    // 70 + 30 = 100 fits exactly, so this quota is inclusive too.
    ASSERT_TRUE(judged("ben", 10, 30));
    EXPECT_EQ(*st.ScoreBytes(), 100u);
    // ann's better play takes the place of her 30 bytes.
    ASSERT_TRUE(judged("ann", 20, 25));
    EXPECT_EQ(*st.ScoreBytes(), 95u);
    EXPECT_EQ((*st.Leaderboard(m, 50))[0].username, "ann");
    // Not kept, so it needs no room.
    EXPECT_FALSE(*judged("ben", 5, 90));
}

TEST_P(OwnDatabase, CheckFailsWhenTheTablesCannotBeRead) {
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    ASSERT_TRUE((*s)->Check());
    // The table is renamed behind an open store; both Check and a read must then report errors.
    ASSERT_TRUE(Exec("ALTER TABLE best_scores RENAME TO lost_scores"));
    auto check = (*s)->Check();
    EXPECT_FALSE(check);
    auto read = (*s)->Leaderboard(std::string(32, 'b'), 50);
    EXPECT_FALSE(read);
}

// A stored archive of the given bytes, listed with the given fields.
StoreResult<std::int64_t> listed(Store& st, const std::string& bytes, std::string title, std::string tags = "",
                                 std::vector<SetDifficultyRow> diffs = {}) {
    // Stored with an unlimited quota; a failed upload is returned as the error.
    HeldFile held(bytes);
    const std::string md5 = MD5Hex(bytes);
    auto put = st.PutBeatmap(held.upload(md5), std::numeric_limits<std::uint64_t>::max());
    if (!put) return std::unexpected(put.error());
    NewSet set;
    set.archiveMD5 = md5;
    set.title = std::move(title);
    set.artist = "Artist";
    set.creator = "Creator";
    set.tags = std::move(tags);
    // The search text is built from the same title, artist, creator and tags that are stored.
    set.search = SearchText(set.title, set.artist, set.creator, set.tags);
    set.difficulties = std::move(diffs);
    // PutSet yields the new set's id.
    return st.PutSet(set);
}

TEST_P(OwnDatabase, SetsAreFoundByEveryWordNewestFirstAPageAtATime) {
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    Store& st = **s;
    std::vector<std::int64_t> ids;
    // Titles Song 0 to Song 24; only i = 0, 5, 10, 15 and 20 carry the tags "every fifth".
    for (int i = 0; i < 25; ++i) {
        auto id = listed(st, "archive " + std::to_string(i), "Song " + std::to_string(i), i % 5 == 0 ? "every fifth" : "");
        ASSERT_TRUE(id) << id.error().what();
        ids.push_back(*id);
    }
    // The title holds LIKE wildcards, a backslash, a quote and braces; difficulties go in with
    // Hard first and are expected back with Easy first.
    auto odd = listed(st, "odd", "100%_\\\" {x,y}", "", {{"Hard", 5.5, std::string(32, 'b')}, {"Easy", 2, std::string(32, 'a')}});
    ASSERT_TRUE(odd);
    // Listed again: the same set, as it was.
    NewSet again;
    again.archiveMD5 = MD5Hex("odd");
    again.title = "changed";
    EXPECT_EQ(*st.PutSet(again), *odd);
    // A hash with no stored archive cannot be listed.
    again.archiveMD5 = std::string(32, '0');
    EXPECT_FALSE(st.PutSet(again)) << "no archive, no set";

    // Parses the query with SearchWords, then returns the page's total and its titles in order.
    auto find = [&](std::string_view q, std::int64_t offset = 0, int limit = 100) {
        auto words = SearchWords(q);
        EXPECT_TRUE(words);
        auto page = st.FindSets(*words, offset, limit);
        EXPECT_TRUE(page) << page.error().what();
        std::vector<std::string> titles;
        for (const auto& set : page->sets) titles.push_back(set.title);
        return std::pair(page->total, titles);
    };
    const std::vector<std::string> fifths = {"Song 20", "Song 15", "Song 10", "Song 5", "Song 0"};
    // Matching ignores case and needs every word; the five tagged sets come newest first, 20 down
    // to 0.
    EXPECT_EQ(find("every FIFTH"), std::pair(std::int64_t{5}, fifths));
    // Every character of a word stands for itself.
    for (std::string_view q : {"100%", "%_", "\\", "\"", "{x,y}", "%_\\\""})
        EXPECT_EQ(find(q).second, std::vector<std::string>{"100%_\\\" {x,y}"}) << q;
    // Under LIKE rules these would match "100" or "Song" ("1%0", "s_ng"…); here they must match
    // nothing.
    for (std::string_view q : {"1%0", "s_ng", "song%", "%%", "__"}) EXPECT_EQ(find(q).first, 0) << q;

    // 26 sets: offset 0 gives 20, offset 20 gives the last 6, offset 40 gives none but still
    // reports the total.
    const auto first = find("", 0, 20), last = find("", 20, 20), beyond = find("", 40, 20);
    EXPECT_EQ(first.first, 26);
    ASSERT_EQ(first.second.size(), 20u);
    // The odd set was listed last, so it is newest and first.
    EXPECT_EQ(first.second[0], "100%_\\\" {x,y}");
    EXPECT_EQ(first.second[1], "Song 24");
    EXPECT_EQ(last.second, (std::vector<std::string>{"Song 5", "Song 4", "Song 3", "Song 2", "Song 1", "Song 0"}));
    EXPECT_TRUE(beyond.second.empty());
    EXPECT_EQ(beyond.first, 26);

    // An empty word list matches every set; a limit of 1 returns the newest.
    auto page = st.FindSets({}, 0, 1);
    ASSERT_TRUE(page && page->sets.size() == 1);
    const SetRow& row = page->sets[0];
    EXPECT_EQ(row.id, *odd);
    // Size is the archive's byte count: "odd" is 3 bytes.
    EXPECT_EQ(row.size, 3u);
    EXPECT_EQ(row.archiveMD5, MD5Hex("odd"));
    // The uploader is HeldFile::upload's default, alice.
    EXPECT_EQ(row.uploader, "alice");
    EXPECT_GT(row.uploaded, 1'700'000'000);
    // No preview was stored for this set.
    EXPECT_FALSE(row.preview);
    EXPECT_EQ(row.difficulties, (std::vector<SetDifficultyRow>{{"Easy", 2, std::string(32, 'a')},
                                                               {"Hard", 5.5, std::string(32, 'b')}}));
}

// An archive is read back in slices, whether it was stored in parts or (by
// an earlier version) whole in one.
TEST_P(OwnDatabase, ArchivesAreReadInSlices) {
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    // 2,600,000 bytes fills two full parts of 1 << 20 bytes and spills into a third.
    std::string bytes(2'600'000, '\0');
    std::mt19937 rng(3);
    for (auto& c : bytes) c = char(rng());
    auto id = listed(**s, bytes, "Big");
    ASSERT_TRUE(id) << id.error().what();
    auto layout = (*s)->SetArchive(*id);
    ASSERT_TRUE(layout && *layout) << (layout ? "none" : layout.error().what());
    EXPECT_EQ((*layout)->size, bytes.size());
    // The third part holds 2,600,000 - 2,097,152 = 502,848 bytes.
    EXPECT_EQ((*layout)->parts, (std::vector<std::uint64_t>{1u << 20, 1u << 20, bytes.size() - (2u << 20)}));
    // Looking the archive up by hash gives the same part layout as looking it up by set.
    EXPECT_EQ((*s)->ArchiveOf(MD5Hex(bytes))->value().parts, (*layout)->parts);
    std::string back;
    // Reads each part in 300,000-byte slices; the last slice of part 0 starts at 900,000 and gets
    // the remaining 148,576 bytes.
    for (std::size_t p = 0; p < (*layout)->parts.size(); ++p)
        for (std::uint64_t off = 0; off < (*layout)->parts[p]; off += 300'000)
            back += *(*s)->ArchivePart((*layout)->md5, int(p), off, 300'000);
    EXPECT_TRUE(back == bytes);
    // Part 2 is 502,848 bytes long, so a read at 600,000 gives an empty string, not an error.
    EXPECT_EQ((*s)->ArchivePart((*layout)->md5, 2, 600'000, 10)->size(), 0u) << "past the part's end";
    // A part index past the last one is an error.
    EXPECT_FALSE((*s)->ArchivePart((*layout)->md5, 3, 0, 10)) << "no such part";
    // An unknown set id gives an empty optional.
    EXPECT_FALSE(*(*s)->SetArchive(*id + 1000));
    EXPECT_FALSE(*(*s)->SetPreview(*id));
}

TEST_P(OwnDatabase, ArchivesStoredBeforeSetsWaitToBeListed) {
    // The earlier version's whole archives, moved over as one part each.
    const bool pg = !name_.empty();
    const std::string blob = pg ? "BYTEA" : "BLOB", now = pg ? "TIMESTAMPTZ NOT NULL DEFAULT now()" : "INTEGER NOT NULL DEFAULT 0";
    ASSERT_TRUE(Exec("CREATE TABLE beatmaps (md5 TEXT PRIMARY KEY, filename TEXT NOT NULL, uploader TEXT NOT NULL, "
                     "size BIGINT NOT NULL, data " + blob + " NOT NULL, uploaded_at " + now + ")"));
    // Two old archives of 6 bytes each, with hashes of all 'a' and all 'b'.
    for (const char* m : {"a", "b"})
        ASSERT_TRUE(Exec(std::string("INSERT INTO beatmaps (md5, filename, uploader, size, data) VALUES ('") +
                         std::string(32, m[0]) + "', 'x.osz', 'ann', 6, " + (pg ? "'\\x504b03040506'::bytea" : "X'504b03040506'") + ")"));
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    Store& st = **s;
    // Both are waiting to be listed, expected in the order a then b.
    EXPECT_EQ(*st.UnlistedArchives(10), (std::vector<std::string>{std::string(32, 'a'), std::string(32, 'b')}));
    // An old archive is read as part 0: offset 2, length 3 gives its bytes 2 to 4.
    EXPECT_EQ(*st.ArchivePart(std::string(32, 'a'), 0, 2, 3), "\x03\x04\x05");
    // Marking a as unlistable and listing b leaves nothing waiting.
    ASSERT_TRUE(st.MarkUnlistable(std::string(32, 'a'), "not a set"));
    NewSet set;
    set.archiveMD5 = std::string(32, 'b');
    set.title = "B";
    auto id = st.PutSet(set);
    ASSERT_TRUE(id) << id.error().what();
    EXPECT_TRUE(st.UnlistedArchives(10)->empty());
    auto page = st.FindSets({}, 0, 20);
    ASSERT_TRUE(page && page->sets.size() == 1);
    // Uploader and size come over from the old beatmaps row.
    EXPECT_EQ(page->sets[0].uploader, "ann");
    EXPECT_EQ(page->sets[0].size, 6u);
}

// Verified plays only: the rankings (sum over maps, ties by name, 50 a
// page), the recent plays (the latest first, linked to the newest set that
// holds the map) and an account's best.
TEST_P(OwnDatabase, RankingsRecentPlaysAndBestCountVerifiedPlaysOnly) {
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    Store& st = **s;
    const std::string m1(32, '1'), m2(32, '2'), m3(32, '3');
    // Unverified plays carry no replay or .osu text; the account id defaults to 0.
    auto play = [&](const std::string& md5, const std::string& who, std::int64_t points, bool judged, std::int64_t account = 0) {
        Score sc = score(md5, who, points);
        sc.verified = judged;
        sc.replay = judged ? "replay" : "";
        sc.beatmap = judged ? "osu" : "";
        sc.accountId = account;
        auto r = st.AddScore(sc);
        EXPECT_TRUE(r) << r.error().what();
    };
    auto made = st.CreateAccount({"Ann", "ann", "a@x.test", "a@x.test", "h", 0});
    ASSERT_TRUE(made);
    play(m1, "Ann", 100, true, made->id);
    play(m2, "Ann", 300, true, made->id);
    // The unverified 5000 counts in neither the rankings nor the recent plays.
    play(m3, "Ann", 5000, false);  // not judged: counts nowhere
    play(m1, "bea", 400, true);
    play(m2, "Abe", 400, true);
    play(m1, "cid", 50, false);
    // 52 verified players, p00 to p51, score 10 each on m3.
    for (int i = 0; i < 52; ++i) play(m3, fmt::format("p{:02}", i), 10, true);

    auto ranks = st.Rankings(0, 50);
    ASSERT_TRUE(ranks) << ranks.error().what();
    // Ann, bea and Abe plus the 52 p players make 55; cid is unverified and left out.
    EXPECT_EQ(ranks->players, 55);
    ASSERT_EQ(ranks->rows.size(), 50u);
    EXPECT_EQ(std::vector<RankRow>(ranks->rows.begin(), ranks->rows.begin() + 4),
              (std::vector<RankRow>{{"Abe", 400, 1}, {"Ann", 400, 2}, {"bea", 400, 1}, {"p00", 10, 1}}));
    auto rest = st.Rankings(50, 50);
    ASSERT_TRUE(rest);
    // The first page held those 3 and p00 to p46; the remaining 5 are p47 to p51.
    EXPECT_EQ(rest->rows, (std::vector<RankRow>{{"p47", 10, 1}, {"p48", 10, 1}, {"p49", 10, 1}, {"p50", 10, 1},
                                                {"p51", 10, 1}}));

    // Two sets hold m1: the newer one is linked.
    ASSERT_TRUE(listed(st, "older", "Older", "", {{"N", 1, m1}}));
    auto newer = listed(st, "newer", "Newer", "", {{"N", 1, m1}, {"H", 2, m3}});
    ASSERT_TRUE(newer);
    auto recent = st.RecentPlays(3);
    ASSERT_TRUE(recent) << recent.error().what();
    ASSERT_EQ(recent->size(), 3u);
    // The latest play is p51 on m3, which only the newer set holds.
    EXPECT_EQ((*recent)[0].username, "p51");
    EXPECT_EQ((*recent)[0].setId, *newer);
    EXPECT_GT((*recent)[0].replayId, 0);
    EXPECT_GT((*recent)[0].date, 1'700'000'000);
    auto all = st.RecentPlays(100);
    ASSERT_TRUE(all);
    // 2 of Ann's plays, plus bea, Abe and the 52 p players, make 56 verified plays; the oldest,
    // Ann's m1, comes last and links to the newer set.
    EXPECT_EQ(all->size(), 56u);
    EXPECT_EQ(all->back().username, "Ann");
    EXPECT_EQ(all->back().beatmapMD5, m1);
    EXPECT_EQ(all->back().setId, *newer);

    // Ann's verified plays only, best first: 300 on m2, which no set holds (setId 0), then 100 on
    // m1.
    auto best = st.AccountBest(made->id, 50);
    ASSERT_TRUE(best) << best.error().what();
    ASSERT_EQ(best->size(), 2u);
    EXPECT_EQ((*best)[0].score, 300);
    EXPECT_EQ((*best)[0].setId, 0);
    EXPECT_EQ((*best)[1].score, 100);
    EXPECT_TRUE(st.AccountBest(made->id + 1, 50)->empty());
}

// The db function is left empty; OwnDatabase chooses the database from the name.
INSTANTIATE_TEST_SUITE_P(SQLite, OwnDatabase, ::testing::Values(Backend{"sqlite", {}}),
                         [](const auto&) { return std::string("sqlite"); });
INSTANTIATE_TEST_SUITE_P(PostgreSQL, OwnDatabase, ::testing::Values(Backend{"postgresql", {}}),
                         [](const auto&) { return std::string("postgresql"); });

// An empty string and a SQLite file in a folder that does not exist both fail to open.
TEST(OpenStore, UnusableDatabasesAreErrors) {
    EXPECT_FALSE(OpenStore(""));
    EXPECT_FALSE(OpenStore("/nonexistent-folder/x/scores.sqlite"));
    // Nothing listens on this socket folder; the scheme in capitals is still PostgreSQL.
    auto pg = OpenStore("POSTGRESQL:///q?host=/nonexistent-folder&user=postgres");
    ASSERT_FALSE(pg);
    // The error text names postgresql in lower case even though the URL's scheme was written in
    // capitals.
    EXPECT_NE(pg.error().what().find("postgresql"), std::string::npos);
}

TEST(OpenStore, ADatabaseThatNeverAnswersIsGivenUpOnTime) {
    // Accepts connections and never says a word.
    testsupport::SilentListener silent;
    StoreOptions o;
    // The 600 ms option bounds the wait even though the URL asks for 30 s.
    o.connectTimeout = std::chrono::milliseconds(600);
    const auto t0 = std::chrono::steady_clock::now();
    auto pg = OpenStore("postgresql://u@127.0.0.1:" + std::to_string(silent.Port()) + "/q?connect_timeout=30", o);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(pg);
    EXPECT_LT(took, std::chrono::milliseconds(1500));

    // The same wait ends at once when the start-up is cancelled.
    std::atomic<bool> cancel{false};
    // With a 30 s timeout, only the cancel flag set after 200 ms can end the wait within 800 ms.
    o.connectTimeout = std::chrono::seconds(30);
    // The store reads the flag through this pointer, so the flag must outlive the call.
    o.cancel = &cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_FALSE(OpenStore("postgresql://u@127.0.0.1:" + std::to_string(silent.Port()) + "/q", o));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(800));
    stopper.join();
}

// A server starting while another stores plays: its schema step waits on
// none of their writes (they may hold a table it would lock next).
TEST(OpenStore, AStartBesideWritesInProgressWaitsForNone_postgresql) {
    // A separate database; the first OpenStore creates its schema.
    const testsupport::Database own("postgresql");
    ASSERT_FALSE(own.db.empty()) << "no PostgreSQL server for this run";
    ASSERT_TRUE(OpenStore(own.db));
    // A second plain connection plays the other server's writes.
    PGconn* writer = PQconnectdb(own.db.c_str());
    ASSERT_EQ(PQstatus(writer), CONNECTION_OK) << PQerrorMessage(writer);
    // Any status but PGRES_COMMAND_OK is counted as a failure.
    auto exec = [&](const char* sql) {
        PGresult* r = PQexec(writer, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) ADD_FAILURE() << sql << ": " << PQerrorMessage(writer);
        PQclear(r);
    };
    exec("BEGIN");
    exec("INSERT INTO replays (beatmap_md5, username, data) VALUES ('m', 'w', '\\x00')");
    exec("INSERT INTO best_scores (beatmap_md5, username, score, perfects, goods, misses, combo, accuracy, seq) "
         "VALUES ('m', 'w', 1, 0, 0, 0, 0, 0, 1)");
    exec("INSERT INTO sessions (token_hash, account_id, last_used) VALUES ('t', 1, 1)");
    exec("INSERT INTO set_difficulties (set_id, n, version, stars, osu_md5) VALUES (1, 0, 'v', 1, 'm')");
    exec("INSERT INTO beatmap_sets (archive_md5, title, artist, creator, tags, search, size, uploader, uploaded_at) "
         "VALUES ('a', '', '', '', '', '', 0, '', 0)");

    StoreOptions opts;
    // With a 500 ms call timeout, the second start must succeed within 1.5 s while those writes
    // are still uncommitted.
    opts.callTimeout = std::chrono::milliseconds(500);
    const auto t0 = std::chrono::steady_clock::now();
    auto second = OpenStore(own.db, opts);
    EXPECT_TRUE(second) << second.error().what();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    // Rolling back leaves the database as it was before the writes.
    exec("ROLLBACK");
    PQfinish(writer);
}

}  // namespace
}  // namespace qv::server

// One table of storage cases, run against both back-ends: SQLite in a
// temporary file, PostgreSQL on the throw-away server that the test run
// starts (its URL is in the file named by QV_POSTGRES_URL_FILE).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "core/md5.h"
#include "store.h"

namespace qv::server {
namespace {

namespace fs = std::filesystem;

struct Backend {
    std::string name;
    std::function<std::string()> db;  // what --db would be

    friend void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
};

std::string sqliteFile() {
    static std::atomic<int> n{0};
    fs::path p = fs::temp_directory_path() /
                 ("qv_store_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".sqlite");
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(p.string() + ext);
    return p.string();
}

std::string postgresURL() {
    const char* file = std::getenv("QV_POSTGRES_URL_FILE");
    if (!file) return {};
    std::ifstream in(file);
    std::string url;
    std::getline(in, url);
    return url;
}

// Hashes no other case uses, so the cases share one PostgreSQL database.
std::string freshMD5() {
    static std::mt19937_64 rng{std::random_device{}()};
    return MD5Hex(std::to_string(rng()));
}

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

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db_ = GetParam().db();
        ASSERT_FALSE(db_.empty()) << "no PostgreSQL server for this run (QV_POSTGRES_URL_FILE)";
        auto s = OpenStore(db_);
        ASSERT_TRUE(s) << s.error().what();
        store_ = std::move(*s);
    }
    void TearDown() override {
        store_.reset();
        if (!db_.starts_with("postgres"))
            for (const char* ext : {"", "-wal", "-shm"}) fs::remove(db_ + ext);
    }

    std::string db_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, EachPlayersBestFirstAndCapped) {
    const std::string md5 = freshMD5(), other = freshMD5();
    Store& s = *store_;
    ASSERT_TRUE(s.AddScore(score(md5, "carol", 500)));
    ASSERT_TRUE(s.AddScore(score(md5, "alice", 700)));
    ASSERT_TRUE(s.AddScore(score(md5, "alice", 900)));  // alice's best
    ASSERT_TRUE(s.AddScore(score(md5, "alice", 100)));
    ASSERT_TRUE(s.AddScore(score(md5, "bob", 700, 99)));  // ties carol's old score, better accuracy
    ASSERT_TRUE(s.AddScore(score(md5, "dave", 700, 80)));
    ASSERT_TRUE(s.AddScore(score(md5, "erin", 700, 80)));  // same as dave, later
    ASSERT_TRUE(s.AddScore(score(other, "zed", 99999)));

    auto rows = s.Leaderboard(md5, 50);
    ASSERT_TRUE(rows) << rows.error().what();
    std::vector<std::string> names;
    for (const auto& r : *rows) names.push_back(r.username);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "dave", "erin", "carol"}));
    EXPECT_EQ((*rows)[0], (BoardRow{"alice", 900, 90, 4}));

    auto top2 = s.Leaderboard(md5, 2);
    ASSERT_TRUE(top2);
    EXPECT_EQ(top2->size(), 2u);
    auto none = s.Leaderboard(freshMD5(), 50);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_P(StoreTest, TextIsStoredAsGivenNeverRunAsSQL) {
    const std::string md5 = freshMD5();
    const std::string names[] = {"x'); DROP TABLE scores; --", "\"quoted\" \\ back", "名前 Ünï", "%_*"};
    for (const auto& n : names) ASSERT_TRUE(store_->AddScore(score(md5, n, 1)));
    auto rows = store_->Leaderboard(md5, 50);
    ASSERT_TRUE(rows) << rows.error().what();
    ASSERT_EQ(rows->size(), 4u);
    std::set<std::string> got;
    for (const auto& r : *rows) got.insert(r.username);
    for (const auto& n : names) EXPECT_TRUE(got.contains(n)) << n;
    // A hash that looks like a pattern matches nothing.
    auto wild = store_->Leaderboard("%", 50);
    ASSERT_TRUE(wild);
    EXPECT_TRUE(wild->empty());
}

TEST_P(StoreTest, ArchiveStoredOnceUnderItsHash) {
    std::string bytes("PK\x03\x04\0\0binary\xff\x00tail", 18);
    bytes += freshMD5();
    const std::string md5 = MD5Hex(bytes);
    auto first = store_->PutBeatmap({md5, "Set.osz", "alice", bytes});
    ASSERT_TRUE(first) << first.error().what();
    EXPECT_TRUE(*first);
    auto again = store_->PutBeatmap({md5, "Other name.osz", "bob", bytes});
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto data = store_->BeatmapData(md5);
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->has_value());
    EXPECT_EQ(**data, bytes);
    auto missing = store_->BeatmapData(freshMD5());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST_P(StoreTest, ConcurrentWritersLoseNothing) {
    const std::string md5 = freshMD5();
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> failed{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (!store_->AddScore(score(md5, "p" + std::to_string(t), i))) ++failed;
                if (i % 8 == 0 && !store_->Leaderboard(md5, 50)) ++failed;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failed, 0);
    auto stored = store_->CountScores(md5);
    ASSERT_TRUE(stored) << stored.error().what();
    EXPECT_EQ(*stored, kThreads * kEach);
    auto rows = store_->Leaderboard(md5, 50);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), std::size_t(kThreads));
    for (const auto& r : *rows) EXPECT_EQ(r.score, kEach - 1);
}

TEST_P(StoreTest, ReopenedStoreKeepsTheData) {
    const std::string md5 = freshMD5();
    ASSERT_TRUE(store_->AddScore(score(md5, "kept", 42)));
    store_.reset();
    auto s = OpenStore(db_);
    ASSERT_TRUE(s) << s.error().what();
    store_ = std::move(*s);
    EXPECT_TRUE(store_->Check());
    auto rows = store_->Leaderboard(md5, 50);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].username, "kept");
}

INSTANTIATE_TEST_SUITE_P(SQLite, StoreTest, ::testing::Values(Backend{"sqlite", sqliteFile}),
                         [](const auto&) { return std::string("sqlite"); });
INSTANTIATE_TEST_SUITE_P(PostgreSQL, StoreTest, ::testing::Values(Backend{"postgresql", postgresURL}),
                         [](const auto&) { return std::string("postgresql"); });

TEST(OpenStore, UnusableDatabasesAreErrors) {
    EXPECT_FALSE(OpenStore(""));
    EXPECT_FALSE(OpenStore("/nonexistent-folder/x/scores.sqlite"));
    // Nothing listens on this socket folder.
    auto pg = OpenStore("postgresql:///q?host=/nonexistent-folder&user=postgres&connect_timeout=2");
    ASSERT_FALSE(pg);
    EXPECT_NE(pg.error().what().find("postgresql"), std::string::npos);
}

}  // namespace
}  // namespace qv::server

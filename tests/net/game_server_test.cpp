// The game server client end to end: the real client against quorvel-server
// started as a program on a free loopback port, plus stand-ins for the
// answers that server never gives (503).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

#include "beatmap/osz_pack.h"
#include "net/game_server.h"
#include "net/leaderboards.h"
#include "net/test_server.h"
#include "server/honest_play.h"
#include "support/server_process.h"

namespace qv::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scratch directory per instance: the process id keeps parallel test programs apart and the
// static counter keeps two TempDirs in one process apart. It is emptied when made and removed,
// with everything in it, when destroyed.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> n{0};
        path_ = fs::temp_directory_path() / ("qv_gs_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // Clearing first means files left by an earlier run that had the same process id cannot
        // leak into this test.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Joins a name under the directory, so callers can write dir / "scores.sqlite" without
    // reaching the private path.
    fs::path operator/(const std::string& s) const { return path_ / s; }

private:
    fs::path path_;
};

// A fresh server with its own SQLite file, taking scores without accounts.
struct Fixture {
    // Members are built in declaration order: the directory exists before db names a file in it,
    // the server starts on that file, and the client is built from the server's URL and the flag.
    // Destruction runs in reverse, so the client and server go before the directory is removed.
    TempDir dir;
    std::string db = (dir / "scores.sqlite").string();
    // The braces are the server program's command line; pointing --db inside dir gives every
    // Fixture its own empty store.
    qv::testing::ServerProcess server{{"--db", db, "--open-scores"}};
    // The client records here whether the server last answered; it starts false so a test can
    // watch it turn on.
    std::atomic<bool> flag{false};
    GameServer client{server.URL(), &flag};

    // Counts occurrences by searching again from one past each match, so overlapping matches
    // count: "aa" in "aaa" gives 2. The tests call it only after server.Stop(), once the log is
    // complete.
    int logCount(const std::string& needle) {
        const std::string log = server.Log();
        int n = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }
};

// Fixed counts shared by most tests; the default hash of 32 'a' puts every play on the same map
// unless a test passes another md5.
ScoreSubmission play(std::string name, std::int64_t score, std::string md5 = std::string(32, 'a')) {
    ScoreSubmission s;
    s.Username = std::move(name);
    s.BeatmapMD5 = std::move(md5);
    s.Score = score;
    s.Perfects = 10;
    s.Goods = 2;
    s.Misses = 1;
    s.Combo = 7;
    s.Accuracy = 84.61538461538461;
    return s;
}

TEST(GameServer, SubmissionBodyHasSortedKeysCompact) {
    EXPECT_EQ(SubmissionJSON(play("<al\"ice>", 1234)),
              "{\"accuracy\":84.61538461538461,\"beatmap_md5\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"combo\":7,"
              "\"goods\":2,\"misses\":1,\"perfects\":10,\"score\":1234,\"username\":\"\\u003cal\\\"ice\\u003e\"}");
}

TEST(GameServer, SubmissionBodyCarriesTheReplayAndTheBeatmap) {
    ScoreSubmission s = play("alice", 1234);
    // The token is set but is not among the keys in the expected body.
    s.Token = "never-in-the-body";
    s.Replay = "quorvel-replay 1\n";
    s.Beatmap = "osu file format v14\r\n<&>";
    EXPECT_EQ(SubmissionJSON(s),
              "{\"accuracy\":84.61538461538461,\"beatmap\":\"osu file format v14\\r\\n\\u003c\\u0026\\u003e\","
              "\"beatmap_md5\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"combo\":7,\"goods\":2,\"misses\":1,\"perfects\":10,"
              "\"replay\":\"quorvel-replay 1\\n\",\"score\":1234,\"username\":\"alice\"}");
    // Bytes that are not UTF-8 would not reach the server unchanged as JSON
    // text (and their MD5 would not match): they go as base64.
    struct {
        std::string beatmap, encoded;
    } cases[] = {{"\xff", "/w=="}, {std::string("\xff\0a", 3), "/wBh"}, {"Caf\xe9!", "Q2Fm6SE="}};
    for (const auto& c : cases) {
        s.Beatmap = c.beatmap;
        const std::string body = SubmissionJSON(s);
        EXPECT_NE(body.find("\"beatmap_base64\":\"" + c.encoded + "\""), std::string::npos) << body;
        // Once base64 is used, the plain "beatmap" key must be absent, so the body never carries
        // both.
        EXPECT_EQ(body.find("\"beatmap\":"), std::string::npos);
    }
}

TEST(GameServer, AnErrorFromTheServerIsSafeToShow) {
    // A well-formed message comes back unchanged.
    EXPECT_EQ(ServerError(R"({"error":"score: the replay judges to 100"})"), "score: the replay judges to 100");
    // The newline becomes a space and the escape character is dropped, so the text can be shown on
    // one line without terminal codes.
    EXPECT_EQ(ServerError(R"({"error":"two\nlines\u001b[31m"})"), "two lines [31m");
    // Long messages are cut: 300 characters come back as 200.
    EXPECT_EQ(ServerError(R"({"error":")" + std::string(300, 'x') + "\"}").size(), 200u);
    // 199 'x' plus the two-byte é would need 201 bytes; a cut at 200 would split é, so the whole
    // character goes and 199 remain.
    EXPECT_EQ(ServerError("{\"error\":\"" + std::string(199, 'x') + "\u00e9\"}").size(), 199u) << "no half character";
    // Anything that is not an object with a string "error" yields the empty string: empty, HTML,
    // an array, a numeric error, a missing key.
    for (const char* none : {"", "<html>", "[]", R"({"error":5})", R"({"ok":true})"}) EXPECT_EQ(ServerError(none), "") << none;
}

TEST(GameServer, SubmittedPlayComesBackOnTheLeaderboard) {
    Fixture f;
    ASSERT_TRUE(f.server.Started()) << f.server.Log();
    // Ping first, so a server that did not come up fails here rather than deep in the submission.
    EXPECT_TRUE(f.client.Ping());
    auto out = f.client.SubmitScore(play("alice", 1234));
    EXPECT_EQ(out.Status, 200);
    EXPECT_TRUE(out.Accepted());
    auto board = f.client.FetchLeaderboard(std::string(32, 'a'));
    ASSERT_TRUE(board) << board.error().what();
    ASSERT_EQ(board->size(), 1u);
    // The whole row is compared, so the accuracy double must come back bit for bit after the JSON
    // round trip.
    EXPECT_EQ((*board)[0], (RemoteScore{"alice", 1234, 84.61538461538461, 7}));
    // Another map's list is empty, not an error.
    auto other = f.client.FetchLeaderboard(std::string(32, 'b'));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
}

// Sixty players score 1000 to 1590 in steps of 10. p7 first scores 1070, then 5000 raises its best
// and 3 does not lower it. The board keeps one row per player, sorted best first and capped at 50,
// so p7 (5000) leads and p59 (1590) follows.
TEST(GameServer, BestOfEachPlayerBestFirstAtMostFifty) {
    Fixture f;
    ASSERT_TRUE(f.server.Started());
    // 60 players; p7 plays three times and keeps only the best.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(f.client.SubmitScore(play("p" + std::to_string(i), 1000 + i * 10)).Accepted());
    ASSERT_TRUE(f.client.SubmitScore(play("p7", 5000)).Accepted());
    ASSERT_TRUE(f.client.SubmitScore(play("p7", 3)).Accepted());
    auto board = f.client.FetchLeaderboard(std::string(32, 'a'));
    ASSERT_TRUE(board);
    ASSERT_EQ(board->size(), 50u);
    EXPECT_EQ((*board)[0].Username, "p7");
    EXPECT_EQ((*board)[0].Score, 5000);
    EXPECT_EQ((*board)[1].Username, "p59");
    // Every neighbouring pair must be in non-increasing score order.
    for (std::size_t i = 1; i < board->size(); ++i) EXPECT_GE((*board)[i - 1].Score, (*board)[i].Score);
    int p7 = 0;
    for (const auto& r : *board) p7 += r.Username == "p7";
    EXPECT_EQ(p7, 1);
}

// Every call writes the flag: any HTTP answer counts as online, even 404 for a wrong path, except
// 503; no connection counts as offline.
TEST(GameServer, OnlineFlagFollowsTheAnswer) {
    Fixture f;
    ASSERT_TRUE(f.server.Started());
    qv::testing::LoopbackServer busy;
    // This server answers 503 on the ping route only.
    busy.svr.Get("/api/ping", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    busy.Start();
    std::string closed;
    {
        qv::testing::LoopbackServer gone;
        gone.Start();
        closed = gone.URL();
    }
    struct {
        const char* what;
        std::string base;
        bool want;
    } cases[] = {
        {"answered 200", f.server.URL(), true},
        {"answered 404", f.server.URL() + "/elsewhere", true},
        {"answered 503", busy.URL(), false},
        {"nobody listening", closed, false},
    };
    for (const auto& c : cases) {
        // Starting from the opposite value shows that Ping wrote the flag rather than the flag
        // happening to match.
        std::atomic<bool> flag{!c.want};  // start from the other value
        GameServer g(c.base, &flag);
        EXPECT_EQ(g.Ping(), c.want) << c.what;
        EXPECT_EQ(flag.load(), c.want) << c.what;
    }
    // The same flag turns back on when the server answers again.
    std::atomic<bool> flag{false};
    // Two clients share one flag pointer: the failed submit and fetch leave it off, and the next
    // successful fetch through the other client turns it on.
    GameServer down(closed, &flag);
    EXPECT_FALSE(down.SubmitScore(play("x", 1)).Answered());
    EXPECT_FALSE(down.FetchLeaderboard(std::string(32, 'a')));
    GameServer up(f.server.URL(), &flag);
    EXPECT_TRUE(up.FetchLeaderboard(std::string(32, 'a')));
    EXPECT_TRUE(flag.load());
}

// Dropping the server's table makes its next write fail; the 500 that follows is treated like an
// absent server and turns the flag off.
TEST(GameServer, StoreFailureIsA500AndTurnsTheFlagOff) {
    Fixture f;
    ASSERT_TRUE(f.server.Started());
    ASSERT_TRUE(f.client.SubmitScore(play("alice", 1)).Accepted());
    // Break the server's database behind its back.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.db.c_str(), &db), SQLITE_OK);
    // The busy timeout lets the drop wait for a lock the server may hold at that moment instead of
    // failing at once.
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE best_scores", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    auto out = f.client.SubmitScore(play("alice", 2));
    EXPECT_EQ(out.Status, 500);
    EXPECT_FALSE(out.Accepted());
    EXPECT_FALSE(f.flag.load());
    // Stopping first makes the log complete before it is searched.
    f.server.Stop();  // the log is complete once the server has ended
    EXPECT_NE(f.server.Log().find("store error"), std::string::npos);
}

// The calls the game makes for an account, against a server that keeps only
// scores it has judged.
TEST(GameServer, AnAccountPostsAJudgedPlayThatCanBeWatched) {
    TempDir dir;
    // Started without --open-scores, so this server takes scores only from accounts.
    qv::testing::ServerProcess server{{"--db", (dir / "scores.sqlite").string()}};
    ASSERT_TRUE(server.Started()) << server.Log();
    std::atomic<bool> flag{false};
    GameServer client(server.URL(), &flag);

    // Registration answers 201 with the name and a token; "ALICE" is refused as taken, so the
    // server compares names without case.
    const SignIn reg = client.Register("alice", "alice@example.test", "correct horse");
    ASSERT_TRUE(reg.OK()) << reg.Status << " " << reg.Error;
    EXPECT_EQ(reg.Status, 201);
    EXPECT_EQ(reg.Username, "alice");
    EXPECT_EQ(client.Register("ALICE", "other@example.test", "correct horse").Error, "username: taken");

    // The helper returns replay text, the map text, its hash and the judged counts in the replay
    // header.
    const auto honest = testsupport::PlayHonestly(testsupport::FixtureMap(), {{0, 12, -30, 60}, {}, 0});
    const auto& h = honest.replay.header;
    // The fields follow the same order as play() fills them, then the token, replay and beatmap.
    // The username is left empty: the leaderboard row below still shows the account name, so the
    // server names the play from the token.
    ScoreSubmission s{"", honest.md5, h.score, h.perfect, h.good, h.miss, h.combo, h.accuracy, reg.Token, honest.text,
                      honest.osu};
    // Without the token: 401, which the game turns into its hint to log in.
    ScoreSubmission anonymous = s;
    anonymous.Token.clear();
    EXPECT_EQ(client.SubmitScore(anonymous).Status, 401);
    // Saying more than the play did: 422, and the reason to show.
    ScoreSubmission forged = s;
    // A tenfold score is refused with 422, and the message names the score the replay really
    // judges to.
    forged.Score = h.score * 10;
    const SubmitOutcome refused = client.SubmitScore(forged);
    EXPECT_EQ(refused.Status, 422);
    EXPECT_NE(refused.Error.find("score: the replay judges to " + std::to_string(h.score)), std::string::npos)
        << refused.Error;

    const SubmitOutcome out = client.SubmitScore(s);
    EXPECT_EQ(out.Status, 200) << out.Error;
    // A play the server judged comes back marked Verified, as does its leaderboard row.
    EXPECT_TRUE(out.Verified);
    auto board = client.FetchLeaderboard(honest.md5);
    ASSERT_TRUE(board) << board.error().what();
    ASSERT_EQ(board->size(), 1u);
    const RemoteScore& row = (*board)[0];
    EXPECT_EQ(row.Username, "alice");
    EXPECT_TRUE(row.Verified);
    ASSERT_GT(row.ReplayID, 0);
    // The kept replay downloads byte for byte; an id 1000 past it fails with the server's 404 text
    // in the error.
    auto replay = client.FetchReplay(row.ReplayID);
    ASSERT_TRUE(replay) << replay.error().what();
    EXPECT_EQ(*replay, honest.text);
    auto missing = client.FetchReplay(row.ReplayID + 1000);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().what().find("HTTP 404: no such replay"), std::string::npos) << missing.error().what();

    const AccountInfo me = client.Me(reg.Token);
    ASSERT_TRUE(me.OK()) << me.Status;
    EXPECT_EQ(me.Username, "alice");
    EXPECT_EQ(me.Plays, 1);
    // Only the length of Joined is pinned, so the test does not depend on the clock.
    EXPECT_EQ(me.Joined.size(), 20u) << me.Joined;

    // Logged out, the token is no use; a login gives a new one.
    EXPECT_EQ(client.Logout(reg.Token), 204);
    EXPECT_EQ(client.Me(reg.Token).Status, 401);
    EXPECT_EQ(client.SubmitScore(s).Status, 401);
    // A wrong password gives 401, a fixed message and no token.
    const SignIn wrong = client.Login("alice", "wrong horse");
    EXPECT_EQ(wrong.Status, 401);
    EXPECT_EQ(wrong.Error, "wrong name or password");
    EXPECT_TRUE(wrong.Token.empty());
    // Login also accepts the email address, and it hands out a new token rather than reusing the
    // old one.
    const SignIn again = client.Login("alice@example.test", "correct horse");
    ASSERT_TRUE(again.OK()) << again.Status;
    EXPECT_NE(again.Token, reg.Token);
    EXPECT_TRUE(client.Me(again.Token).OK());

    // The log is read only after the server has ended, so nothing written late escapes the check.
    server.Stop();
    // Neither a password nor a token reaches the server's log.
    for (const std::string& secret : {std::string("correct horse"), std::string("wrong horse"), reg.Token, again.Token})
        EXPECT_EQ(server.Log().find(secret), std::string::npos) << secret;
}

// What the online page reads, through the client against the real server:
// a set a player uploaded is listed, found and downloaded whole; a verified
// play shows in the rankings, the latest plays (linked to its set) and the
// account's best.
TEST(GameServer, TheOnlinePagesListsThroughTheClient) {
    TempDir dir;
    qv::testing::ServerProcess server{{"--db", (dir / "scores.sqlite").string()}};
    ASSERT_TRUE(server.Started()) << server.Log();
    std::atomic<bool> flag{false};
    GameServer client(server.URL(), &flag);
    const SignIn reg = client.Register("alice", "alice@example.test", "correct horse");
    ASSERT_TRUE(reg.OK()) << reg.Status;

    std::string map = testsupport::FixtureMap();
    // The Metadata section is inserted before [Difficulty] so the set gets a title, artist,
    // creator and version to list and search by.
    map.insert(map.find("[Difficulty]"), "[Metadata]\nTitle:Camellia Run\nArtist:Quorvel\nCreator:bob\nVersion:Hard\n\n");
    // The play is made after the edit, so its hash matches the difficulty inside the uploaded set.
    const auto honest = testsupport::PlayHonestly(map, {{0, 12, -30, 60}, {}, 0});
    fs::create_directories(dir / "set");
    { std::ofstream(dir / "set" / "map.osu", std::ios::binary) << honest.osu; }
    ASSERT_TRUE(beatmap::PackSetFolder((dir / "set").string(), (dir / "Set.osz").string()));
    // An empty token builds the request without authorization; the header is added by hand after
    // the 401.
    auto upload = beatmap::UploadOSZRequest((dir / "Set.osz").string(), server.URL(), "");
    ASSERT_TRUE(upload);
    Client http;
    auto anonymous = http.Do(*upload);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->Status, 401) << "uploads need an account";
    upload->Headers.push_back({"Authorization", "Bearer " + reg.Token});
    auto stored = http.Do(*upload);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->Status, 201) << stored->Body;

    // An empty query lists every set; the 1 asks for the first page.
    auto page = client.ListSets("", 1);
    ASSERT_TRUE(page) << page.error().what();
    ASSERT_EQ(page->Sets.size(), 1u);
    const RemoteSet& set = page->Sets[0];
    EXPECT_EQ(page->Total, 1);
    EXPECT_EQ(page->Pages, 1);
    EXPECT_EQ(set.Uploader, "alice");
    // The listed size is the archive's size on disk.
    EXPECT_EQ(set.Size, std::int64_t(fs::file_size(dir / "Set.osz")));
    ASSERT_EQ(set.Difficulties.size(), 1u);
    EXPECT_EQ(set.Difficulties[0].MD5, honest.md5);
    EXPECT_FALSE(set.Preview) << "no background in the set";
    // With no background there is no preview, and fetching one fails.
    EXPECT_FALSE(client.FetchPreview(set.ID));
    EXPECT_EQ(set.Title, "Camellia Run");
    EXPECT_EQ(set.Creator, "bob");
    // Every word must match and "more" matches nothing, so the list is empty; escaping the '&'
    // keeps it from splitting the query.
    auto found = client.ListSets("run & more", 1);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->Sets.empty()) << "every word must match; '&' goes escaped";
    // Matching ignores case and spans fields: one word hits the title, the other the creator.
    found = client.ListSets("camellia BOB", 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Sets.size(), 1u);

    std::string bytes;
    std::uint64_t lastGot = 0, lastTotal = 0;
    // The download streams pieces to the sink; the progress callback's last call reports the full
    // size for both bytes got and total.
    auto got = client.DownloadSet(
        set.ID,
        [&](std::string_view piece) {
            bytes.append(piece);
            return true;
        },
        [&](std::uint64_t g, std::uint64_t t) { lastGot = g, lastTotal = t; });
    ASSERT_TRUE(got) << got.error().what();
    std::ifstream archive(dir / "Set.osz", std::ios::binary);
    EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(archive)), {}));
    EXPECT_EQ(lastGot, bytes.size());
    EXPECT_EQ(lastTotal, bytes.size());
    // An unknown set fails with the HTTP status in the error; an empty progress callback is
    // accepted.
    auto gone = client.DownloadSet(set.ID + 100, [](std::string_view) { return true; }, {});
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().what().find("HTTP 404"), std::string::npos) << gone.error().what();

    const auto& h = honest.replay.header;
    ScoreSubmission s{"", honest.md5, h.score, h.perfect, h.good, h.miss, h.combo, h.accuracy, reg.Token, honest.text,
                      honest.osu};
    ASSERT_EQ(client.SubmitScore(s).Status, 200);
    auto ranks = client.Rankings(1);
    ASSERT_TRUE(ranks) << ranks.error().what();
    ASSERT_EQ(ranks->Players.size(), 1u);
    // A ranked player row holds rank, name, total score and map count.
    EXPECT_EQ(ranks->Players[0], (RankedPlayer{1, "alice", h.score, 1}));
    auto recent = client.RecentPlays();
    ASSERT_TRUE(recent) << recent.error().what();
    ASSERT_EQ(recent->size(), 1u);
    const RemotePlay& p = (*recent)[0];
    EXPECT_EQ(p.Username, "alice");
    EXPECT_EQ(p.BeatmapMD5, honest.md5);
    // The play links to the uploaded set because its map hash matches the set's difficulty.
    EXPECT_EQ(p.SetID, set.ID);
    EXPECT_EQ(p.Title, "Camellia Run");
    EXPECT_EQ(p.Version, "Hard");
    EXPECT_EQ(p.Score, h.score);
    EXPECT_GT(p.ReplayID, 0);
    const AccountInfo me = client.Me(reg.Token);
    ASSERT_EQ(me.Best.size(), 1u);
    // The account's best list holds the same record as the recent plays.
    EXPECT_EQ(me.Best[0], p);
}

// A replay is the one answer allowed past 1 MiB, up to its 4 MiB.
TEST(GameServer, AReplayAnswerIsBounded) {
    qv::testing::LoopbackServer fake;
    // This route answers with as many MiB of 'r' as the number in its path.
    fake.svr.Get(R"(/api/replay/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::size_t mib = std::stoul(req.matches[1]);
        // MiB to bytes: 3 << 20 is 3,145,728.
        res.set_content(std::string(mib << 20, 'r'), "text/plain");
    });
    fake.Start();
    std::atomic<bool> flag{false};
    GameServer client(fake.URL(), &flag);
    auto three = client.FetchReplay(3);
    ASSERT_TRUE(three) << three.error().what();
    // 3 MiB gets through, above the usual 1 MiB limit; 5 MiB is over the replay limit and fails.
    EXPECT_EQ(three->size(), 3u << 20);
    EXPECT_FALSE(client.FetchReplay(5));
    // An id of 0, whose answer here would be empty, fails as well.
    EXPECT_FALSE(client.FetchReplay(0)) << "no replay kept";
}

// Each hash is fetched at most once per store: the callback fires once per stored list, and Wait
// joins the queued fetches before the store is read.
TEST(LoadLeaderboard, FetchedOncePerHashPerRun) {
    Fixture f;
    ASSERT_TRUE(f.server.Started());
    ASSERT_TRUE(f.client.SubmitScore(play("alice", 10)).Accepted());
    const std::string a(32, 'a'), empty(32, 'e');
    LeaderboardStore store;
    TaskGroup tasks;
    std::atomic<int> stored{0};
    // Nothing is stored before the first load.
    EXPECT_FALSE(store.Lookup(a));
    LoadLeaderboard(f.client, a, store, tasks, [&](const std::string&) { ++stored; });
    LoadLeaderboard(f.client, empty, store, tasks, [&](const std::string&) { ++stored; });
    tasks.Wait();
    EXPECT_EQ(stored, 2);
    ASSERT_TRUE(store.Lookup(a));
    ASSERT_EQ(store.Lookup(a)->size(), 1u);
    ASSERT_TRUE(store.Lookup(empty));  // "[]" is a list: stored, empty
    EXPECT_TRUE(store.Lookup(empty)->empty());

    // A newer score does not refresh a list fetched this run.
    ASSERT_TRUE(f.client.SubmitScore(play("bob", 20)).Accepted());
    // Second loads for hashes already stored send no request, so bob's newer score is not seen.
    LoadLeaderboard(f.client, a, store, tasks);
    LoadLeaderboard(f.client, empty, store, tasks);
    tasks.Wait();
    EXPECT_EQ(store.Lookup(a)->size(), 1u);

    // A failed fetch (the server refuses the key) stores nothing: asking again retries.
    const std::string bad = "NOT-A-HASH";
    // The server answers 400 for a malformed hash; nothing is stored, so the second load sends a
    // request again.
    LoadLeaderboard(f.client, bad, store, tasks);
    tasks.Wait();
    EXPECT_FALSE(store.Lookup(bad));
    LoadLeaderboard(f.client, bad, store, tasks);
    tasks.Wait();

    f.server.Stop();  // the log is complete once the server has ended
    // The trailing space ends the match at the hash, so one hash cannot count another's lines. The
    // bad hash's line count is pinned with its 400 status.
    EXPECT_EQ(f.logCount("GET /api/leaderboard/" + a + " "), 1);
    EXPECT_EQ(f.logCount("GET /api/leaderboard/" + empty + " "), 1);
    EXPECT_EQ(f.logCount("GET /api/leaderboard/" + bad + " 400"), 2);
}

// A top-level null reads as an empty list, unknown keys are ignored, missing keys stay zero and a
// null replay_id is allowed. A wrong type anywhere rejects the whole body: a string id, a numeric
// verified flag, a numeric username, a non-object element or a non-array top level.
TEST(GameServer, DecodesWhatTheServerMaySend) {
    struct {
        const char* body;
        bool ok;
        std::size_t rows;
    } cases[] = {
        {"[]", true, 0},
        {"null", true, 0},
        {R"([{"username":"a","score":5,"accuracy":99.5,"combo":3,"extra":[1]}])", true, 1},
        {R"([{"username":"a"}])", true, 1},  // missing keys stay zero
        {R"([{"username":"a","replay_id":null,"verified":false}])", true, 1},
        {R"([{"username":"a","replay_id":"7"}])", false, 0},
        {R"([{"username":"a","verified":1}])", false, 0},
        {R"({"error":"x"})", false, 0},
        {"<html>", false, 0},
        {R"([{"username":5}])", false, 0},
        {"[1]", false, 0},
    };
    for (const auto& c : cases) {
        auto r = DecodeRemoteScores(c.body);
        EXPECT_EQ(bool(r), c.ok) << c.body;
        if (r) {
            EXPECT_EQ(r->size(), c.rows) << c.body;
        }
    }
    auto r = DecodeRemoteScores(R"([{"username":"a"}])");
    // Missing fields default to zero.
    EXPECT_EQ((*r)[0], (RemoteScore{"a", 0, 0, 0}));
    auto judged = DecodeRemoteScores(R"([{"username":"a","score":5,"accuracy":99.5,"combo":3,"replay_id":17,"verified":true}])");
    ASSERT_TRUE(judged);
    EXPECT_EQ((*judged)[0], (RemoteScore{"a", 5, 99.5, 3, 17, true}));
}

TEST(GameServer, DecodesTheListsOfTheOnlinePage) {
    // A difficulty that omits stars and md5 decodes with 0 and an empty string.
    auto sets = DecodeSetPage(R"({"page":2,"pages":3,"total":41,"sets":[{"id":7,"title":"T","artist":"A",
        "creator":"C","tags":"x y","size":1234,"md5":"m","uploader":"u","uploaded":"2026-01-02T03:04:05Z",
        "preview":true,"difficulties":[{"version":"Easy","stars":2.5,"md5":"d1"},{"version":"Hard"}]}]})");
    ASSERT_TRUE(sets) << sets.error().what();
    EXPECT_EQ(sets->Page, 2);
    EXPECT_EQ(sets->Pages, 3);
    EXPECT_EQ(sets->Total, 41);
    ASSERT_EQ(sets->Sets.size(), 1u);
    const RemoteSet want{7, "T", "A", "C", "x y", 1234, "m", "u", "2026-01-02T03:04:05Z", true,
                         {{"Easy", 2.5, "d1"}, {"Hard", 0, ""}}};
    EXPECT_EQ(sets->Sets[0], want);

    auto ranks = DecodeRankings(R"({"page":1,"pages":1,"players":[{"rank":1,"username":"a","total_score":900,"maps":2}]})");
    ASSERT_TRUE(ranks);
    ASSERT_EQ(ranks->Players.size(), 1u);
    EXPECT_EQ(ranks->Players[0], (RankedPlayer{1, "a", 900, 2}));

    auto plays = DecodePlays(R"([{"replay_id":3,"username":"a","beatmap_md5":"h","title":"T","artist":"A",
        "version":"V","set_id":null,"score":10,"accuracy":97.5,"combo":4,"date":"d"}])");
    ASSERT_TRUE(plays);
    // A null set_id decodes as 0.
    EXPECT_EQ((*plays)[0], (RemotePlay{3, "a", "h", "T", "A", "V", 0, 10, 97.5, 4, "d"}));

    // What a broken or hostile server may send instead.
    struct {
        const char* body;
        int which;  // 0 sets, 1 rankings, 2 plays
    } bad[] = {
        {"<html>", 0},
        {"[]", 0},
        {R"({"sets":{}})", 0},
        {R"({"sets":[{"id":"7"}]})", 0},
        {R"({"sets":[{"id":7,"difficulties":[{"stars":"5"}]}]})", 0},
        {R"({"page":-1,"sets":[]})", 0},
        {R"({"players":[{"rank":1,"username":["a"]}]})", 1},
        {R"({"page":"1"})", 1},
        {R"({"plays":[]})", 2},
        {R"([{"score":1.5}])", 2},
    };
    for (const auto& c : bad) {
        const bool ok = c.which == 0 ? bool(DecodeSetPage(c.body))
                        : c.which == 1 ? bool(DecodeRankings(c.body))
                                       : bool(DecodePlays(c.body));
        EXPECT_FALSE(ok) << c.body;
    }
    // A null set list is accepted as an empty page.
    EXPECT_TRUE(DecodeSetPage(R"({"sets":null})"));
}

TEST(GameServer, SearchWordsAreEscapedInTheQuery) {
    // Everything but ASCII letters, digits and -._~ is percent-encoded: a space as %20, and é as
    // its two UTF-8 bytes.
    EXPECT_EQ(QueryEscape("a b&c=d/é%"), "a%20b%26c%3Dd%2F%C3%A9%25");
    EXPECT_EQ(QueryEscape("Az09-._~"), "Az09-._~");
}

TEST(GameServer, BaseURLFromTheEnvironmentWins) {
    ::setenv("QUORVEL_SERVER_URL", "http://127.0.0.1:9/x//", 1);
    EXPECT_EQ(ServerBaseURL(), "http://127.0.0.1:9/x");
    // Empty or unset: the URL the game was built with.
    ::setenv("QUORVEL_SERVER_URL", "", 1);
    // An empty value counts as unset.
    EXPECT_EQ(ServerBaseURL(), QV_BUILT_SERVER_URL);
    ::unsetenv("QUORVEL_SERVER_URL");
    EXPECT_EQ(ServerBaseURL(), QV_BUILT_SERVER_URL);
    // The constructor also drops the trailing slash from the URL it is given.
    EXPECT_EQ(GameServer("http://h:1/").BaseURL(), "http://h:1");
}

}  // namespace
}  // namespace qv::net

// The online service and its wiring into the game, against quorvel-server
// run as a program: the end-of-play submission and its toasts, the online
// leaderboards as song select reads them, and a ping that never holds up a
// tick.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/md5.h"
#include "game/game_parts.h"
#include "game/services/online.h"
#include "net/login_store.h"
#include "server/honest_play.h"
#include "support/server_process.h"
#include "support/black_hole.h"
#include "support/temp_dir.h"
#include "support/toast_watch.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder for one test.
struct Dir : testsupport::TempDir {
    Dir() : TempDir("qv_online_") {}
};

using testsupport::ToastWatch;

struct Fixture {
    Dir dir;
    std::string db = (dir.path / "scores.sqlite").string();
    qv::testing::ServerProcess server{{"--db", db, "--open-scores"}};
    std::string map = (dir.path / "map.osu").string();
    std::string md5;
    std::atomic<bool> flag{false};

    Fixture() {
        std::ofstream(map) << "osu file format v14\n\n[Metadata]\nTitle:Song\n";
        md5 = MD5Hex("osu file format v14\n\n[Metadata]\nTitle:Song\n");
    }
    PlaySubmission play(std::string name, std::int64_t score) {
        return {map, std::move(name), score, 40, 3, 1, 12, 92.5};
    }
};

TEST(SubmissionToast, OnlyASuccessSaysSubmitted) {
    struct {
        long status;
        std::string error = {};   // the server's reason
        bool signedIn = true;
        bool first401 = true;     // no hint to sign in shown yet this run
        std::optional<std::string> text;
        ui::Kind kind = ui::Kind::Info;
    } cases[] = {
        {200, {}, true, true, "Score submitted.", ui::Kind::Success},
        {201, {}, false, true, "Score submitted.", ui::Kind::Success},
        {302, {}, true, true, "Score submission failed (HTTP 302).", ui::Kind::Error},
        {400, {}, true, true, "Score submission failed (HTTP 400).", ui::Kind::Error},
        {500, {}, true, true, "Score submission failed (HTTP 500).", ui::Kind::Error},
        {0, {}, true, true, std::nullopt},  // no answer: silent
        // The server judged the recording and disagrees: its reason.
        {422, "the score does not match the replay", true, true,
         "The server did not accept this score: the score does not match the replay", ui::Kind::Error},
        {422, {}, true, true, "Score submission failed (HTTP 422).", ui::Kind::Error},
        // Not signed in on a server that wants an account: said once per run.
        {401, {}, false, true, "Log in on the Online page to post your scores.", ui::Kind::Info},
        {401, {}, false, false, std::nullopt},
        // Signed in with a token the server no longer takes.
        {401, {}, true, true, "Score submission failed (HTTP 401).", ui::Kind::Error},
    };
    for (const auto& c : cases) {
        net::SubmitOutcome out;
        out.Status = c.status;
        out.Error = c.error;
        auto t = SubmissionToast(out, c.signedIn, c.first401);
        ASSERT_EQ(t.has_value(), c.text.has_value()) << c.status;
        if (!t) continue;
        EXPECT_EQ(t->text, *c.text);
        EXPECT_EQ(t->kind, c.kind);
    }
    auto o = SubmissionToastOptions();
    EXPECT_EQ(o.HoldMS, 2600);
    EXPECT_EQ(o.MaxWidth, 480);
}

TEST(OnlineService, SubmittedPlayShowsOnTheLeaderboardAndComesBack) {
    Fixture f;
    ASSERT_TRUE(f.server.Started()) << f.server.Log();
    OnlineService online(f.server.URL(), &f.flag);
    ToastWatch toasts;

    online.RequestLeaderboard(f.md5);
    EXPECT_EQ(online.Leaderboard(f.md5), nullptr);  // on its way
    online.WaitIdle();
    EXPECT_EQ(online.Leaderboard(f.md5), nullptr);  // not taken up before the next tick
    online.Adopt();
    ASSERT_NE(online.Leaderboard(f.md5), nullptr);
    EXPECT_TRUE(online.Leaderboard(f.md5)->empty());

    online.SubmitPlay(f.play("alice", 4321));
    online.WaitIdle();
    auto seen = toasts.since();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, "Score submitted.");
    EXPECT_EQ(seen[0].Kind, ui::Kind::Success);
    EXPECT_EQ(seen[0].Opts.HoldMS, 2600);
    EXPECT_EQ(seen[0].Opts.MaxWidth, 480);
    EXPECT_TRUE(online.Online());

    // The server has it under the file's hash; this run keeps its first list.
    auto board = online.Server().FetchLeaderboard(f.md5);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->size(), 1u);
    EXPECT_EQ((*board)[0], (net::RemoteScore{"alice", 4321, 92.5, 12}));
    online.RequestLeaderboard(f.md5);
    online.WaitIdle();
    online.Adopt();
    EXPECT_TRUE(online.Leaderboard(f.md5)->empty());

    // The next run fetches the list with the new score.
    OnlineService nextRun(f.server.URL(), &f.flag);
    nextRun.RequestLeaderboard(f.md5);
    nextRun.WaitIdle();
    nextRun.Adopt();
    ASSERT_NE(nextRun.Leaderboard(f.md5), nullptr);
    ASSERT_EQ(nextRun.Leaderboard(f.md5)->size(), 1u);
    EXPECT_EQ((*nextRun.Leaderboard(f.md5))[0].Username, "alice");
}

TEST(OnlineService, RefusedOrFailedSubmissionsSayWhy) {
    Fixture f;
    ASSERT_TRUE(f.server.Started());
    OnlineService online(f.server.URL(), &f.flag);
    {
        // No player name: the server refuses it.
        ToastWatch toasts;
        online.SubmitPlay(f.play("", 10));
        online.WaitIdle();
        auto seen = toasts.since();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text, "Score submission failed (HTTP 400).");
        EXPECT_EQ(seen[0].Kind, ui::Kind::Error);
        EXPECT_TRUE(f.flag.load());  // a 4xx answer still means online
    }
    {
        // The server's database breaks: 500, an error toast, and offline.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(f.db.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE best_scores", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ToastWatch toasts;
        online.SubmitPlay(f.play("alice", 10));
        online.WaitIdle();
        auto seen = toasts.since();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text, "Score submission failed (HTTP 500).");
        EXPECT_EQ(seen[0].Kind, ui::Kind::Error);
        EXPECT_FALSE(f.flag.load());
    }
    {
        // No server: nothing shown, offline.
        f.flag = true;
        f.server.Stop();
        ToastWatch toasts;
        online.SubmitPlay(f.play("alice", 10));
        online.WaitIdle();
        EXPECT_TRUE(toasts.since().empty());
        EXPECT_FALSE(f.flag.load());
    }
}

// On a server that keeps only scores it has judged again: signed in, a play
// goes with its recording and its .osu text, is kept under the account's
// name (whatever the settings' name) and its replay comes back for
// watching; a forged one is refused with the server's reason; signed out,
// the hint to sign in comes once per run.
TEST(OnlineService, SignedInPlaysAreJudgedKeptAndWatchable) {
    Dir dir;
    qv::testing::ServerProcess server{{"--db", (dir.path / "scores.sqlite").string()}};
    ASSERT_TRUE(server.Started()) << server.Log();
    const testsupport::RecordedPlay rec = testsupport::PlayHonestly(testsupport::FixtureMap());
    const std::string map = (dir.path / "map.osu").string();
    std::ofstream(map, std::ios::binary) << rec.osu;
    const std::string loginPath = (dir.path / "login.json").string();
    std::atomic<bool> flag{false};

    net::GameServer api(server.URL(), &flag);
    const net::SignIn in = api.Register("alice", "alice@example.org", "correct horse battery");
    ASSERT_TRUE(in.OK()) << in.Status << " " << in.Error;
    ASSERT_TRUE(net::SaveLogin(loginPath, {in.Username, in.Token}));

    OnlineService online(server.URL(), &flag, loginPath);
    const play::ReplayHeader& h = rec.replay.header;
    // As the game hands it over: the difficulty is named only when the
    // replay writer has hashed the file, on its own thread.
    play::Replay unnamed = rec.replay;
    unnamed.header.beatmapMD5.clear();
    unnamed.header.beatmapFile.clear();
    auto submission = [&](std::int64_t score) {
        return PlaySubmission{map,    "mallory",  score, h.perfect, h.good, h.miss, h.combo, h.accuracy,
                              std::make_shared<const play::Replay>(unnamed)};
    };
    {
        ToastWatch toasts;
        online.SubmitPlay(submission(h.score));
        online.WaitIdle();
        auto seen = toasts.since();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text, "Score submitted.");
    }
    auto board = api.FetchLeaderboard(rec.md5);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->size(), 1u);
    const net::RemoteScore row = (*board)[0];
    EXPECT_EQ(row.Username, "alice") << "the account plays, not the name in the settings";
    EXPECT_EQ(row.Score, h.score);
    EXPECT_TRUE(row.Verified);
    ASSERT_GT(row.ReplayID, 0);

    // Watching: the replay comes back as it was recorded.
    online.RequestReplay(row.ReplayID, rec.md5);
    online.WaitIdle();
    EXPECT_FALSE(online.TakeReplay()) << "handed over only by the tick's Adopt";
    online.Adopt();
    auto fetched = online.TakeReplay();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->md5, rec.md5);
    ASSERT_TRUE(fetched->text) << fetched->text.error().what();
    auto parsed = play::ParseReplay(*fetched->text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->events.size(), rec.replay.events.size());
    EXPECT_EQ(parsed->header.score, h.score);
    EXPECT_FALSE(online.TakeReplay()) << "taken once";

    {
        // A score the recording does not make.
        ToastWatch toasts;
        online.SubmitPlay(submission(h.score + 1000));
        online.WaitIdle();
        auto seen = toasts.since();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text.rfind("The server did not accept this score: ", 0), 0u) << seen[0].Text;
        EXPECT_EQ(seen[0].Kind, ui::Kind::Error);
    }
    {
        // Signed out: the server wants an account; the hint comes once.
        ASSERT_TRUE(net::RemoveLogin(loginPath));
        ToastWatch toasts;
        online.SubmitPlay(submission(h.score));
        online.SubmitPlay(submission(h.score));
        online.WaitIdle();
        auto seen = toasts.since();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text, "Log in on the Online page to post your scores.");
        EXPECT_EQ(seen[0].Kind, ui::Kind::Info);
    }
}

using qv::testing::BlackHole;

TEST(GamePing, TicksGoOnWhileTheServerIsSilent) {
    BlackHole hole;
    ::setenv("QUORVEL_SERVER_URL", hole.URL().c_str(), 1);
    ManualClock clock(TimePoint(std::chrono::hours(3)));
    auto g = std::make_unique<Game>(std::make_shared<settings::Settings>(), clock);
    ::unsetenv("QUORVEL_SERVER_URL");
    platform::Input in;
    g->SetInput(in);
    net::OnlineFlag() = true;

    g->Update(in);  // the first tick pings at once...
    EXPECT_TRUE(Parts(*g).online.PingInFlight());  // ...and has returned with the ping still waiting
    for (int i = 0; i < 6000; ++i) {
        clock.AdvanceMs(1);
        g->Update(in);
    }
    // Pings stay at least 5 s of game time apart.
    EXPECT_EQ(Parts(*g).state.lastPing, clock.Now() - 999ms);
    g.reset();  // abandons the silent request instead of waiting out its time-out
    net::OnlineFlag() = false;
}


// Answers are taken in at the start of every tick, also while the developer
// console is open and the rest of the game stands still.
TEST(GamePing, AnswersAreTakenInWhileTheConsoleIsOpen) {
    Fixture f;
    ASSERT_TRUE(f.server.Started()) << f.server.Log();
    ::setenv("QUORVEL_SERVER_URL", f.server.URL().c_str(), 1);
    ManualClock clock(TimePoint(std::chrono::hours(3)));
    auto g = std::make_unique<Game>(std::make_shared<settings::Settings>(), clock);
    ::unsetenv("QUORVEL_SERVER_URL");
    platform::Input in;
    g->SetInput(in);
    Parts(*g).console.Visible = true;
    Parts(*g).online.RequestLeaderboard(f.md5);
    Parts(*g).online.WaitIdle();
    EXPECT_EQ(Parts(*g).online.Leaderboard(f.md5), nullptr);
    clock.AdvanceMs(1);
    in.time = clock.Now();
    g->Update(in);
    EXPECT_TRUE(Parts(*g).console.Visible);
    EXPECT_NE(Parts(*g).online.Leaderboard(f.md5), nullptr) << "taken in by a tick the console held";
}

}  // namespace
}  // namespace qv::game

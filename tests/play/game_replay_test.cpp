// Recordings through the whole game: a scripted play driven through the
// real run loop (events injected at known moments, frames of varying cost,
// a hand-pulled sound device) is written to replays/ when it is left, and
// judging that file again gives the play's results; watching it from the
// results screen (V) ends on the same results and records nothing. The
// writer keeps the game thread free while it hashes and writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>

#include "audio/engine.h"
#include "core/md5.h"
#include "game/game_parts.h"
#include "game/play/replay.h"
#include "game/play/sim.h"
#include "leaderboard/leaderboard.h"
#include "platform/run_loop.h"
#include "play/map_builder.h"
#include "support/loop_until.h"
#include "support/silent_wav.h"
#include "support/temp_dir.h"
#include "support/game_harness.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a playfield x lies on a W x H screen (the inverse of cursorPlayfieldX).
float pointerFor(double x, int W, int H) {
    double s = std::min(W / 512.0, H / 512.0);
    return float(0.5 * (W - 512 * s) + x * s);
}

struct Planned {
    double ms;  // after the loop's start
    platform::InputEvent::Type type;
    platform::Key key = platform::Key::Z;
    double x = 0;  // MouseMove: playfield x
};

// The window system: each event arrives at its moment, stamped with it.
class Script final : public platform::EventSource {
public:
    std::vector<Planned> events;
    TimePoint start{};
    bool begun = false;
    const game::Game* game = nullptr;  // its last frame's size places the pointer

    bool Poll(TimePoint now, std::vector<platform::InputEvent>& out) override {
        if (!begun) return true;
        while (next_ < events.size() && start + Ms(events[next_].ms) <= now) {
            const Planned& p = events[next_++];
            platform::InputEvent e;
            e.type = p.type;
            e.key = p.key;
            e.time = start + Ms(p.ms);
            const int w = std::max(1, game->ScreenW()), h = std::max(1, game->ScreenH());
            e.x = pointerFor(p.x, w, h);
            e.y = float(h / 2);
            out.push_back(std::move(e));
        }
        return true;
    }
    void Restart(TimePoint at, std::vector<Planned> evs) {
        events = std::move(evs);
        start = at;
        next_ = 0;
        begun = true;
    }

private:
    std::size_t next_ = 0;
};

// The game in the loop: the device pulls the song as time passes, and no
// two frames cost the same.
class Client final : public platform::LoopClient {
public:
    Client(Game& g, ManualClock& clock, audio::ManualBackend* device) : g_(g), clock_(clock), device_(device) {}
    void Update(const platform::Input& in) override {
        if (origin_ == TimePoint{}) origin_ = in.time;
        const std::int64_t target = std::int64_t(ToMs(in.time - origin_) * 44.1);
        if (target > pulled_) {
            device_->Pull(std::size_t(target - pulled_));
            pulled_ = target;
        }
        g_.Update(in);
    }
    void Draw(platform::Image& screen) override {
        g_.Draw(screen);
        static constexpr double kCost[] = {4, 16, 33, 7, 21};
        clock_.Advance(Ms(kCost[frames_++ % 5] + jitter_(rng_)));
    }
    std::pair<int, int> Layout(int w, int h) override { return g_.Layout(w, h); }

private:
    Game& g_;
    ManualClock& clock_;
    audio::ManualBackend* device_;
    TimePoint origin_{};
    std::int64_t pulled_ = 0;
    std::uint64_t frames_ = 0;
    std::mt19937 rng_{7};
    std::uniform_real_distribution<double> jitter_{-0.4, 0.4};
};

struct GameReplay : ::testing::Test {
    void SetUp() override {
        cwd.emplace("qv-game-replay-");
        testing::MapSpec m;
        m.od = 5;
        for (int i = 0; i < 24; ++i) m.circle(600 + i * 150, 100 + (i * 53) % 300);
        m.slider(4300, 140, 1, 200);
        m.circle(4800, 300);
        testing::WriteSetWithSilentSong("beatmaps/set", m.text(), 7000);

        auto backend = std::make_unique<audio::ManualBackend>();
        device = backend.get();
        engine = audio::NewAudioEngine(100, std::move(backend));
        settings = std::make_shared<settings::Settings>();
        settings->PlayerName = "Tester";
        g = std::make_unique<Game>(settings, clock, engine);
        library::BeatmapInfo info;
        info.Path = "beatmaps/set/map.osu";
        g->SetBeatmapInfos({info});
        g->Update(platform::Input{});
        client = std::make_unique<Client>(*g, clock, device);
        platform::RunOptions ro;
        script.game = g.get();
        ro.events = &script;
        loop = std::make_unique<platform::RunLoop>(*client, clock, ro);
        ASSERT_TRUE(loop->Start().has_value());
    }
    void TearDown() override {
        loop.reset();
        g.reset();
        audio::SetCurrentEngine(nullptr);
        cwd.reset();
    }

    // Runs the loop as RunGame does (the waits move the clock) until done().
    template <class F>
    void runUntil(F done, double maxMs = 30000) {
        testsupport::RunLoopUntil(
            *loop, clock, done, [&] { return int(Parts(*g).state.gameState); }, [] {}, maxMs);
    }
    bool onResults() const { return Parts(*g).state.gameState == StateResults && !Parts(*g).state.postFadeActive; }

    std::vector<fs::path> replayFiles() const {
        std::vector<fs::path> out;
        if (fs::exists("replays"))
            for (auto& e : fs::directory_iterator("replays")) out.push_back(e.path());
        return out;
    }

    std::optional<testsupport::TempCwd> cwd;
    ManualClock clock;
    audio::ManualBackend* device = nullptr;
    audio::EnginePtr engine;
    std::shared_ptr<settings::Settings> settings;
    std::unique_ptr<Game> g;
    Script script;
    std::unique_ptr<Client> client;
    std::unique_ptr<platform::RunLoop> loop;
};

using Type = platform::InputEvent::Type;

// Presses near every note with the pointer over it, at no fixed phase of
// the millisecond; some early, some late, a few off the note.
std::vector<Planned> playScript(unsigned seed, bool hitNothing) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> off(-60, 60), frac(0, 1);
    std::vector<Planned> out;
    if (hitNothing) return out;
    for (int i = 0; i < 24; ++i) {
        const double t = 600 + i * 150 + off(rng) + frac(rng);
        const double x = 100 + (i * 53) % 300 + (i % 7 == 3 ? 80 : 0);
        out.push_back({t - 20, Type::MouseMove, {}, x});
        const auto key = i % 2 ? platform::Key::X : platform::Key::Z;
        out.push_back({t, Type::KeyDown, key});
        out.push_back({t + 30 + frac(rng) * 20, Type::KeyUp, key});
    }
    out.push_back({4250, Type::MouseMove, {}, 200});
    out.push_back({4301.3, Type::KeyDown, platform::Key::Z});
    out.push_back({4380.7, Type::KeyUp, platform::Key::Z});
    out.push_back({4700, Type::MouseMove, {}, 300});
    out.push_back({4799.5, Type::KeyDown, platform::Key::X});
    out.push_back({4830, Type::KeyUp, platform::Key::X});
    return out;
}

struct Scenario {
    const char* name;
    bool hitNothing;        // without No Fail: the play fails
    bool pauses;            // Escape twice during the play, twice
    bool abandon;           // paused and left with Backspace
};

void addPauses(std::vector<Planned>& evs, const Scenario& s) {
    auto key = [&](double ms, platform::Key k) {
        evs.push_back({ms, Type::KeyDown, k});
        evs.push_back({ms + 40, Type::KeyUp, k});
    };
    if (s.pauses) {
        // Paused at song time 1510 for 800 ms and at 2620 for 280 ms: what
        // comes after happens that much later on the wall clock.
        struct Pause {
            double songMs, ms;
        } pauses[] = {{1510, 800}, {2620, 280}};
        for (Planned& e : evs) {
            const double song = e.ms;
            for (const Pause& p : pauses)
                if (song > p.songMs) e.ms += p.ms;
        }
        double before = 0;
        for (const Pause& p : pauses) {
            key(p.songMs + before, platform::Key::Escape);
            key(p.songMs + before + p.ms, platform::Key::Escape);  // resumes where it stood
            before += p.ms;
        }
    }
    if (s.abandon) {
        key(2640, platform::Key::Escape);
        key(2900, platform::Key::Backspace);
    }
    std::stable_sort(evs.begin(), evs.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
}

class GameReplayScenarios : public GameReplay, public ::testing::WithParamInterface<Scenario> {};

TEST_P(GameReplayScenarios, RecordedPlayJudgedAgainGivesItsResults) {
    const Scenario& s = GetParam();
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    std::vector<Planned> evs = playScript(11, s.hitNothing);
    addPauses(evs, s);
    script.Restart(clock.Now(), evs);
    runUntil([&] { return Parts(*g).state.gameState != StatePlaying && Parts(*g).state.gameState != StateFailing &&
                          !Parts(*g).state.postFadeActive; });
    EXPECT_EQ(Parts(*g).state.gameState, s.abandon ? StateSelect : StateResults);
    const auto results = std::tuple{Parts(*g).play.score, Parts(*g).play.maxCombo, Parts(*g).play.hitPerfectCount, Parts(*g).play.hitGoodCount,
                                     Parts(*g).play.hitMissCount};

    // Written by the writer thread, atomically, named from the time and the MD5.
    Parts(*g).replays.writer.Flush();
    auto files = replayFiles();
    ASSERT_EQ(files.size(), 1u);
    auto md5 = FileMD5("beatmaps/set/map.osu");
    ASSERT_TRUE(md5.has_value());
    EXPECT_TRUE(files[0].filename().string().ends_with("Z-" + *md5 + ".qvr")) << files[0];
    auto rec = play::LoadReplayFile(files[0].string());
    ASSERT_TRUE(rec.has_value()) << rec.error().what();
    ASSERT_TRUE(play::CheckReplayBeatmap(*rec, *md5).has_value());
    const play::ReplayHeader& h = rec->header;
    EXPECT_EQ(h.player, "Tester");
    EXPECT_EQ(h.beatmapFile, "map.osu");
    EXPECT_EQ(h.failed, s.hitNothing);
    EXPECT_EQ(std::tuple(h.score, h.maxCombo, h.perfect, h.good, h.miss), results);
    if (!s.hitNothing && !s.abandon) {
        EXPECT_GT(h.perfect + h.good, 15);
    }

    auto bm = beatmap::ParseOSU("beatmaps/set/map.osu");
    ASSERT_TRUE(bm.has_value());
    play::SimResult again = play::RunReplay(*bm, *rec);
    EXPECT_EQ(std::tuple(again.score, again.maxCombo, again.perfect, again.good, again.miss), results);
    EXPECT_EQ(again.combo, h.combo);
    EXPECT_EQ(again.accuracy, h.accuracy);
    EXPECT_EQ(again.failed, h.failed);
    if (s.abandon) return;

    // Watching it: V on the results screen plays the recording on the
    // playing screen and ends on the same results.
    script.Restart(clock.Now(), {{5, Type::KeyDown, platform::Key::V}, {40, Type::KeyUp, platform::Key::V}});
    runUntil([&] { return Parts(*g).state.gameState == StatePlaying; });
    EXPECT_TRUE(Parts(*g).play.replaying);
    runUntil([&] { return onResults(); });
    EXPECT_EQ(std::tuple(Parts(*g).play.score, Parts(*g).play.maxCombo, Parts(*g).play.hitPerfectCount, Parts(*g).play.hitGoodCount,
                         Parts(*g).play.hitMissCount),
              results);
    // Leaving for song select ends the watched song: nothing recorded.
    script.Restart(clock.Now(), {{5, Type::KeyDown, platform::Key::Enter}, {40, Type::KeyUp, platform::Key::Enter}});
    runUntil([&] { return Parts(*g).state.gameState == StateSelect && !Parts(*g).state.postFadeActive; });
    Parts(*g).replays.writer.Flush();
    EXPECT_EQ(replayFiles().size(), 1u);
    Parts(*g).scoreRecorder.Wait();
    auto board = leaderboard::loadAll();
    // The recorded play's own entry (when it finished), none for watching it.
    EXPECT_EQ(board ? board->size() : 0u, s.hitNothing ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Plays, GameReplayScenarios,
                         ::testing::Values(Scenario{"finished", false, false, false},
                                           Scenario{"with_pauses", false, true, false},
                                           Scenario{"failed", true, false, false},
                                           Scenario{"abandoned", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape while watching goes back to the results of the play watched.
TEST_F(GameReplay, EscapeLeavesAWatchedReplayForItsResults) {
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    script.Restart(clock.Now(), playScript(5, false));
    runUntil([&] { return onResults(); });
    const auto results = std::tuple{Parts(*g).play.score, Parts(*g).play.maxCombo, Parts(*g).play.hitMissCount};
    script.Restart(clock.Now(), {{5, Type::KeyDown, platform::Key::V},
                                 {40, Type::KeyUp, platform::Key::V},
                                 {1500, Type::KeyDown, platform::Key::Escape},
                                 {1540, Type::KeyUp, platform::Key::Escape}});
    runUntil([&] { return Parts(*g).state.gameState == StatePlaying; });
    runUntil([&] { return Parts(*g).state.gameState == StateResults; });
    EXPECT_EQ(std::tuple(Parts(*g).play.score, Parts(*g).play.maxCombo, Parts(*g).play.hitMissCount), results);
    Parts(*g).replays.writer.Flush();
    EXPECT_EQ(replayFiles().size(), 1u);
}

// The game thread hands a recording over and goes on while the writer is
// still busy with it: each write here is held until the test releases it,
// so a Submit that waited for a write could only return once one had ended.
TEST(ReplayWriter, SubmitNeverWaitsForTheWrite) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> writesEnded{0};
    services::ReplayWriter w("unused");
    w.SetWriteFn([released, &writesEnded](const std::string&, services::ReplayJob& job) -> Result<std::string> {
        // A writer that holds up Submit ends the wait here after a while,
        // so the test fails rather than hangs.
        released.wait_for(10s);
        ++writesEnded;
        return job.mapPath;
    });
    services::ReplayJob job;
    job.mapPath = "a.osu";
    w.Submit(job);
    job.mapPath = "b.osu";
    w.Submit(job);
    EXPECT_EQ(writesEnded.load(), 0) << "Submit returned only after a write";
    EXPECT_TRUE(w.Written().empty());
    release.set_value();
    w.Flush();
    EXPECT_EQ(writesEnded.load(), 2);
    EXPECT_EQ(w.Written(), (std::vector<std::string>{"a.osu", "b.osu"}));
}

}  // namespace
}  // namespace qv::game

// The playing and opening screens on their own, with a fake navigator and a
// fake host: what each tick asks of the game around it.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine.h"
#include "audio/mixer.h"
#include "game/play/mods.h"
#include "game/play/sim.h"
#include "game/play/start.h"
#include "game/play/tick.h"
#include "game/screens/opening/opening.h"
#include "game/screens/playing/playing_update.h"
#include "play/map_builder.h"

namespace qv::game {
namespace {

using namespace std::chrono_literals;
using platform::Key;

// Records each state it is asked to switch or fade to. SwitchTo also moves the current state,
// while a fade leaves it unchanged, so a test can tell a hard switch from a faded exit.
struct FakeNav final : Navigator {
    GameState current = StatePlaying;
    std::vector<GameState> switched, faded;
    GameState CurrentState() const override { return current; }
    void SwitchTo(GameState s) override {
        switched.push_back(s);
        current = s;
    }
    void fadeToStateWithDwell(GameState s, Duration) override { faded.push_back(s); }
    bool FadeActive() const override { return false; }
};

// Counts each callback the playing screen makes, so a test can check which outcome reached the
// host and how often. StartPending and LeaveReplay answer from fields the test sets.
struct FakeHost final : PlayingHost {
    bool pending = false;
    int restarts = 0, records = 0, backspace = 0, pauseMenuLeft = 0, replayLeft = 0, failed = 0, pauseChanges = 0,
        refused = 0;
    bool StartPending() const override { return pending; }
    void Restart() override { ++restarts; }
    void RecordFinishedPlay() override { ++records; }
    void LeftWithBackspace() override { ++backspace; }
    void LeftFromPauseMenu() override { ++pauseMenuLeft; }
    GameState leaveReplayFor = StateResults;
    GameState LeaveReplay() override {
        ++replayLeft;
        return leaveReplayFor;
    }
    void Failed() override { ++failed; }
    void PauseChanged() override { ++pauseChanges; }
    void RefusedAction() override { ++refused; }
};

// Marks each key both pressed and held in the same frame, as a key pushed down on this tick.
platform::Input keys(std::initializer_list<Key> down) {
    platform::Input in;
    for (Key k : down) {
        in.pressed.set(std::size_t(k));
        in.held.set(std::size_t(k));
    }
    return in;
}

// A play of one far-off circle over a minute of silence on a hand-pulled engine.
struct Playing : ::testing::Test {
    // Builds a play on a manual audio backend, so the song clock moves only when the test drives
    // it. startPlay must succeed, or every test here would run without a play.
    void SetUp() override {
        auto backend = std::make_unique<audio::ManualBackend>();
        engine = std::make_shared<audio::AudioEngine>();
        engine->mixer = std::make_shared<audio::Mixer>();
        engine->volume = std::make_shared<audio::VolumeEffect>(engine->mixer, 1.05, 0);
        (void)backend->Init(44100, 128, engine->volume);
        engine->sink = std::move(backend);
        mods = play::DefaultMods();
        play::beginStart(p);
        play::setCurrentBeatmap(p, bm);
        play::StartParams params{"beatmaps/set/map.osu", 0, 50, mods, t0};
        // 60 * 44100 samples at 44100 Hz is one minute of silence, long enough that the circle at
        // 30 s stays far off.
        ASSERT_TRUE(play::startPlay(p, {std::make_shared<audio::Silence>(60 * 44100), 44100}, engine, params));
    }
    // Each tick comes one millisecond after the last, on a 1280 x 720 screen with Z and X as the
    // two keys. It passes the fakes, so their counters see every request the screen makes.
    void tick(platform::Input in) {
        now += 1ms;
        PlayingTick t{st, p, in, 1280, 720, Key::Z, Key::X, {}, cursor, host, nav};
        t.ctx.now = now;
        t.ctx.mods = mods;
        updatePlaying(t);
    }

    const TimePoint t0 = TimePoint(1h);
    TimePoint now = t0;
    beatmap::Beatmap bm = testing::MapSpec{}.circle(30000).build();
    std::shared_ptr<audio::AudioEngine> engine;
    std::vector<play::ModOption> mods;
    play::PlayState p;
    PlayingScreenState st;
    Cursor cursor;
    FakeHost host;
    FakeNav nav;
};

TEST_F(Playing, EachOutcomeReachesTheHostAndTheNavigator) {
    tick({});
    EXPECT_EQ(cursor.Mode, CursorLane) << "the pointer hangs from the hit line while the play runs";

    // Ctrl+O is refused during play, and the host is told once.
    tick(keys({Key::Control, Key::O}));
    EXPECT_EQ(host.refused, 1);

    tick(keys({Key::Escape}));
    ASSERT_TRUE(p.paused);
    EXPECT_EQ(host.pauseChanges, 1);
    EXPECT_EQ(cursor.Mode, CursorFree) << "free on the pause menu";

    // A restart being prepared: the paused play takes no key.
    host.pending = true;
    // With a restart pending, neither Escape nor Backspace does anything: the pause count stays at
    // 1 and no fade starts.
    tick(keys({Key::Escape}));
    tick(keys({Key::Backspace}));
    EXPECT_TRUE(p.paused);
    EXPECT_EQ(host.pauseChanges, 1);
    EXPECT_TRUE(nav.faded.empty());

    host.pending = false;
    // Backspace from the pause menu fades to song select rather than switching, and the host hears
    // it as a backspace exit.
    tick(keys({Key::Backspace}));
    EXPECT_EQ(nav.faded, std::vector<GameState>{StateSelect});
    EXPECT_EQ(host.backspace, 1);
    EXPECT_TRUE(nav.switched.empty());
}

TEST_F(Playing, EscapeLeavesAWatchedRecordingWhereTheHostSays) {
    // While a recording is watched, Escape leaves at once without pausing and goes wherever
    // LeaveReplay answers.
    p.replaying = true;
    tick(keys({Key::Escape}));
    EXPECT_EQ(host.replayLeft, 1);
    EXPECT_EQ(nav.switched, std::vector<GameState>{StateResults});
    EXPECT_FALSE(p.paused);

    // One chosen from an online leaderboard goes back to song select.
    nav.switched.clear();
    host.leaveReplayFor = StateSelect;
    // An empty tick comes first, then Escape again, now with the host answering song select.
    tick({});
    tick(keys({Key::Escape}));
    EXPECT_EQ(nav.switched, std::vector<GameState>{StateSelect});
}

TEST_F(Playing, NoHealthLeftFails) {
    tick({});
    // Health at zero does not fail the play by itself; the failure comes with the next judgement
    // step. The loop pushes the forced song time forward one millisecond at a time, for at most 5
    // ms, and stops once a switch is seen.
    p.hp = 0;
    // The song moves on (the device's reading, forced): the next judgement step fails the play.
    for (int ms = 1; ms <= 5 && nav.switched.empty(); ++ms) {
        p.tracker->ForceMs(ms);
        tick({});
    }
    EXPECT_EQ(host.failed, 1);
    EXPECT_EQ(nav.switched, std::vector<GameState>{StateFailing});
}

TEST(Opening, LeavesForTheMainMenuOnceTheLibraryIsKnown) {
    struct Case {
        const char* name;
        int ms;             // on the screen before the last tick
        bool skip;          // the last tick holds Enter
        bool libraryKnown;
        bool leaves;
    };
    // Leaving needs the library to be known and either three seconds on screen or Enter held after
    // the first 0.3 s; 2900 ms without a skip is still too soon.
    const Case cases[] = {
        {"three seconds, library known", 3000, false, true, true},
        {"three seconds, library still read", 3000, false, false, false},
        {"skipped after 0.3 s", 400, true, true, true},
        {"a skip in the first 0.3 s does not count", 200, true, true, false},
        {"skipped, library still read", 400, true, false, false},
        {"under three seconds without a skip", 2900, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpeningState st;
        FakeNav nav;
        nav.current = StateOpening;
        TimePoint t = TimePoint(1h);
        // The first update, with empty input and the library unknown, marks the start of the
        // screen's time at t; the second update comes c.ms later.
        updateOpening(st, {}, t, false, nav);
        t += std::chrono::milliseconds(c.ms);
        updateOpening(st, c.skip ? keys({Key::Enter}) : platform::Input{}, t, c.libraryKnown, nav);
        EXPECT_EQ(!nav.switched.empty(), c.leaves);
        if (c.leaves) EXPECT_EQ(nav.switched.back(), StateMainMenu);
    }
}

}  // namespace
}  // namespace qv::game

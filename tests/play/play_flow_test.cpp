// The flow around judgement: start values, the kiai list, breaks and the
// dim, pause and resync, the visual clock, failing, and the end-of-song step
// handed from the device thread to the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "audio/engine.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/sim.h"
#include "game/play/sliders.h"
#include "game/play/start.h"
#include "game/play/tick.h"
#include "leaderboard/recorder.h"
#include "play/map_builder.h"

namespace qv::play {
namespace {

using namespace std::chrono_literals;
using testing::MapSpec;

TEST(Difficulty, DerivedValues) {
    struct Row {
        double od, ar, cs;
        std::int64_t perfect, good;
        double speed, size;
    };
    for (Row r : {Row{8, 9, 4, 34, 79, 750, 80}, Row{0, 0, 0, 50, 100, 300, 100}, Row{5, 5, 5, 40, 87, 550, 75},
                  Row{10, 10, 10, 30, 74, 800, 50}}) {
        SCOPED_TRACE(r.od);
        EXPECT_EQ(hitPerfectFor(r.od), r.perfect);
        EXPECT_EQ(hitGoodFor(r.od), r.good);
        EXPECT_DOUBLE_EQ(scrollSpeedFor(r.ar), r.speed);
        EXPECT_DOUBLE_EQ(noteSizeFor(r.cs), r.size);
    }
}

TEST(Sliders, EndTime) {
    beatmap::Note n;
    n.Time = 1000;
    n.IsSlider = true;
    n.Length = 140;
    n.Repeat = 2;
    EXPECT_EQ(sliderEndTime(n), 1200);
    n.Length = 100;
    n.Repeat = 1;
    EXPECT_EQ(sliderEndTime(n), 1071);
    n.Repeat = 0;
    EXPECT_EQ(sliderEndTime(n), 1000);
    n.Repeat = 1;
    n.Length = std::numeric_limits<double>::infinity();  // a hostile file must not overflow
    EXPECT_GT(sliderEndTime(n), 1000);
}

TEST(Kiai, BeatList) {
    struct Row {
        const char* name;
        std::vector<std::string> timing;
        std::vector<std::int64_t> want;
    };
    std::vector<Row> rows = {
        {"a kiai section steps by its beat", {"1000,500,4,2,0,60,1,1", "3000,500,4,2,0,60,1,0"},
         {1000, 1500, 2000, 2500}},
        {"an inherited kiai point takes the last beat length and runs to the last note + 5 s",
         {"1000,500,4,2,0,60,1,0", "5000,-100,4,2,0,60,0,1"},
         {5000, 5500, 6000, 6500, 7000, 7500, 8000, 8500, 9000, 9500, 10000, 10500}},
        {"a beat shorter than 1 ms adds nothing", {"0,0.5,4,2,0,60,1,1"}, {}},
        {"without an earlier beat length 500 ms is used", {"9000,-50,4,2,0,60,0,1"}, {9000, 9500, 10000, 10500}},
        {"a section ending before it starts adds nothing", {"4000,500,4,2,0,60,1,1", "3000,500,4,2,0,60,1,1"},
         {3000, 3500, 4000, 4500, 5000, 5500, 6000, 6500, 7000, 7500, 8000, 8500, 9000, 9500, 10000, 10500}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        MapSpec m;
        m.timing = r.timing;
        m.circle(6000);
        EXPECT_EQ(buildKiaiBeats(m.build()).Expand(), r.want);
    }
    MapSpec empty;
    empty.timing = {"0,500,4,2,0,60,1,1"};
    EXPECT_TRUE(buildKiaiBeats(empty.build()).Expand().empty());
}

TEST(Kiai, AHugeSectionCostsNoMemory) {
    MapSpec m;
    m.timing = {"-9000000000000000000,1,4,2,0,60,1,1", "9000000000000000000,500,4,2,0,60,1,0"};
    m.circle(1000);
    KiaiBeats beats = buildKiaiBeats(m.build());
    EXPECT_EQ(beats.Expand(3), (std::vector<std::int64_t>{-9000000000000000000, -8999999999999999999,
                                                          -8999999999999999998}));
}

TEST(Kiai, OneBeatPerTick) {
    MapSpec m;
    m.timing = {"1000,500,4,2,0,60,1,1"};
    m.circle(3000);
    auto bm = m.build();
    SimOptions opts;
    Simulator sim(bm, opts);
    while (sim.Ticks() < 1000) sim.Step({});
    EXPECT_EQ(sim.State().nextBeatIndex, 0);
    sim.Step({});
    EXPECT_EQ(sim.State().nextBeatIndex, 1);
    EXPECT_NEAR(sim.State().borderPulse, 0.995, 1e-12);
    // After a stall two beats are due: they fire on two ticks.
    sim.State().tracker->ForceMs(2100);
    sim.Step({});
    EXPECT_EQ(sim.State().nextBeatIndex, 2);
    sim.Step({});
    EXPECT_EQ(sim.State().nextBeatIndex, 3);
    sim.Step({});
    EXPECT_EQ(sim.State().nextBeatIndex, 3);
}

TEST(Start, BreakDimAndModifiers) {
    struct Row {
        std::int64_t start, end;
        bool inBreak;
    };
    for (Row r : {Row{0, 8000, true}, Row{-500, 1000, true}, Row{100, 2000, false}}) {
        SCOPED_TRACE(r.start);
        auto bm = MapSpec{}.brk(r.start, r.end).circle(9000).build();
        SimOptions opts;
        opts.backgroundDim = 60;
        Simulator sim(bm, opts);
        EXPECT_EQ(sim.State().inBreak, r.inBreak);
        EXPECT_DOUBLE_EQ(sim.State().breakDimCurr, r.inBreak ? 0.0 : 0.6);
    }
    auto bm = MapSpec{}.circle(1000).build();
    for (auto [ids, autoplay, na] : {std::tuple{std::vector<std::string>{"AUTO"}, true, false},
                                     std::tuple{std::vector<std::string>{"NA", "AUTO"}, false, true},
                                     std::tuple{std::vector<std::string>{"NF", "TR"}, false, false}}) {
        SimOptions opts;
        ASSERT_TRUE(EnableMods(opts.mods, ids).has_value());
        Simulator sim(bm, opts);
        EXPECT_EQ(sim.State().autoPlayEnabled, autoplay);
        EXPECT_EQ(sim.State().naEnabled, na);
    }
}

TEST(Breaks, DimFadesInAndOut) {
    auto bm = MapSpec{}.brk(20000, 30000).circle(40000).build();
    SimOptions opts;
    opts.backgroundDim = 100;
    Simulator sim(bm, opts);
    auto stepTo = [&](std::int64_t tick) {
        while (sim.Ticks() <= tick) sim.Step({});
    };
    stepTo(19999);
    EXPECT_FALSE(sim.State().inBreak);
    EXPECT_DOUBLE_EQ(sim.State().breakDimCurr, 1);
    stepTo(20000);
    EXPECT_TRUE(sim.State().inBreak);
    stepTo(20175);  // halfway: the ease is at one half
    EXPECT_NEAR(sim.State().breakDimCurr, 0.5, 1e-9);
    stepTo(20350);
    EXPECT_DOUBLE_EQ(sim.State().breakDimCurr, 0);
    stepTo(30000);
    EXPECT_TRUE(sim.State().inBreak);
    stepTo(30001);
    EXPECT_FALSE(sim.State().inBreak);
    stepTo(30351);
    EXPECT_DOUBLE_EQ(sim.State().breakDimCurr, 1);
}

TEST(Pause, FiveSecondsThenResync) {
    auto bm = MapSpec{}.circle(9000).build();
    SimOptions opts;
    opts.hitOffset = 20;
    opts.setOffset = -5;
    Simulator sim(bm, opts);
    while (sim.Ticks() < 2000) sim.Step({});
    TickInput esc;
    esc.escape = true;
    TickOutcome out = sim.Step(esc);  // tick 2000
    EXPECT_TRUE(out.pauseToggled);
    EXPECT_EQ(out.cursorMode, 0);
    EXPECT_TRUE(sim.State().paused);
    EXPECT_TRUE(sim.State().ctrl->paused);
    const std::int64_t stopped = sim.State().tracker->CurrentMs();
    while (sim.Ticks() < 7000) sim.Step({});
    EXPECT_EQ(sim.State().tracker->CurrentMs(), stopped);  // the song clock stood still
    // Let the song clock drift from the wall clock; the resume corrects it.
    sim.State().tracker->ForceMs(stopped + 37);
    out = sim.Step(esc);  // tick 7000
    EXPECT_FALSE(sim.State().paused);
    EXPECT_EQ(sim.State().audioPausedTime, 5000ms);
    EXPECT_EQ(sim.State().tracker->CurrentMs(), 7000 - 5000);
    sim.Step({});  // tick 7001
    EXPECT_EQ(sim.State().currentMs, 2001 + 20 - 5);
}

TEST(Pause, BackspaceLeavesOnlyWhilePaused) {
    auto bm = MapSpec{}.circle(9000).build();
    Simulator sim(bm, SimOptions{});
    TickInput back;
    back.backspace = true;
    EXPECT_FALSE(sim.Step(back).left);
    TickInput esc;
    esc.escape = true;
    sim.Step(esc);
    TickOutcome out = sim.Step(back);
    EXPECT_TRUE(out.left);
    EXPECT_EQ(sim.State().streamer, nullptr);
    EXPECT_TRUE(sim.State().pendingSongEnds.empty());  // a paused song never reaches its step
    EXPECT_TRUE(sim.Step(back).left);                  // a second Backspace closes nothing more
}

// Escape after the last note, in the fade to the results, is no pause: the
// play is over (the game records it at that last judgement).
TEST(Pause, NoPauseOnceEveryNoteIsJudged) {
    auto bm = MapSpec{}.circle(1000).build();
    Simulator sim(bm, SimOptions{});
    while (sim.Ticks() < 1500) sim.Step({});
    ASSERT_TRUE(allJudged(sim.State()));
    TickInput esc;
    esc.escape = true;
    const TickOutcome out = sim.Step(esc);
    EXPECT_FALSE(out.pauseToggled);
    EXPECT_FALSE(sim.State().paused);
    EXPECT_FALSE(sim.State().ctrl->paused);
    TickInput back;
    back.backspace = true;
    EXPECT_FALSE(sim.Step(back).left);
}

TEST(Pause, ResumeFromMenuSkipsResync) {
    PlayState p;
    p.tracker = audio::NewPositionTracker(std::make_shared<audio::Silence>(-1), 44100);
    TimePoint t0(1h);
    p.audioStartTime = t0;
    togglePause(p, t0 + 1000ms, true);
    p.tracker->ForceMs(400);
    togglePause(p, t0 + 3000ms, false);
    EXPECT_EQ(p.tracker->CurrentMs(), 400);
    EXPECT_EQ(p.audioPausedTime, 2000ms);
}

TEST(VisualClock, WallClockLessPausesWithTheDriftSmoothed) {
    PlayState p;
    p.tracker = audio::NewPositionTracker(std::make_shared<audio::Silence>(-1), 44100);
    TimePoint t0(1h);
    p.audioStartTime = t0;
    p.audioPausedTime = 1000ms;
    p.currentOffset = 7;
    p.tracker->ForceMs(4000);  // in step with the wall clock: no drift
    // The buffer's delay is part of the song clock; nothing more comes off.
    EXPECT_EQ(visualClockMs(p, p, t0 + 5000ms, 0.016, 10, 256), 4000 + 10 + 7);
    // A song clock 100 ms ahead moves the visual clock only slowly.
    p.tracker->ForceMs(4100);
    std::int64_t v = visualClockMs(p, p, t0 + 5016ms, 0.016, 10, 256);
    EXPECT_EQ(v, 4016 + 10 + 7);
    for (int i = 0; i < 100 * 60; ++i) visualClockMs(p, p, t0 + 5016ms, 1.0 / 60, 10, 256);
    EXPECT_NEAR(p.smoothedDriftMs, 84, 1);
}

TEST(Failing, HealthAtFiveHundredthsAndAMiss) {
    for (bool noFail : {false, true}) {
        SCOPED_TRACE(noFail);
        auto bm = MapSpec{}.circle(1000).circle(5000).build();
        SimOptions opts;
        if (noFail) { ASSERT_TRUE(EnableMods(opts.mods, std::vector<std::string>{"NF"}).has_value()); }
        Simulator sim(bm, opts);
        while (sim.Ticks() < 500) sim.Step({});
        sim.State().hp = 0.05;
        TickOutcome out;
        while (sim.Ticks() <= 1101) out = sim.Step({});
        EXPECT_EQ(sim.State().hp, 0);
        EXPECT_EQ(out.failed, !noFail);
        EXPECT_EQ(sim.State().ctrl->paused, !noFail);
        if (noFail) continue;
        // The failing phase: results 2.5 s later, song closed, nothing recorded.
        PlayState& p = sim.State();
        EXPECT_FALSE(failingTick(p, p.failStartTime + 2500ms));
        EXPECT_TRUE(failingTick(p, p.failStartTime + 2501ms));
        EXPECT_EQ(p.streamer, nullptr);
        EXPECT_EQ(p.accuracy, 0);
        EXPECT_TRUE(p.pendingSongEnds.empty());
        EXPECT_TRUE(takeSongEnds(p).empty());
    }
}

TEST(Hitsounds, PlayedOnceAtThePressWithTheirGains) {
    MapSpec m;
    m.od = 8;
    m.objects.push_back("256,192,1000,2,10,L|356:192,2,140");  // whistle + clap
    auto bm = m.build();
    Simulator sim(bm, SimOptions{});
    TickInput in;
    while (sim.Ticks() < 990) sim.Step(in);
    in.k1Pressed = in.k1Held = true;
    sim.Step(in);
    in.k1Pressed = false;
    while (sim.Ticks() <= 1300) sim.Step(in);
    ASSERT_EQ(sim.sounds.played.size(), 3u);
    double v = bm.Notes[0].SampleVolume > 0 ? bm.Notes[0].SampleVolume / 100.0 : 1.0;
    EXPECT_EQ(sim.sounds.played[0].first, Sound::HitNormal);
    EXPECT_DOUBLE_EQ(*sim.sounds.played[0].second, 1.2 * v);
    EXPECT_EQ(sim.sounds.played[1].first, Sound::HitWhistle);
    EXPECT_EQ(sim.sounds.played[2].first, Sound::HitClap);
    EXPECT_EQ(sim.State().hitPerfectCount, 1);
}

TEST(Hitsounds, ComboBreakOnlyFromFive) {
    for (int hits : {4, 5}) {
        MapSpec m;
        for (int i = 0; i < hits; ++i) m.circle(1000 + 200 * i);
        m.circle(1000 + 200 * hits);
        auto bm = m.build();
        std::string script;
        for (int i = 0; i < hits; ++i) script += fmt::format("{} K1 down\n{} K1 up\n", 1000 + 200 * i, 1010 + 200 * i);
        auto events = ParseInputScript(script);
        Simulator sim(bm, SimOptions{});
        // Drive the same script by hand to see the sounds.
        std::size_t next = 0;
        bool held = false;
        while (sim.Ticks() < 1000 + 200 * hits + 200) {
            TickInput in;
            for (; next < events->size() && (*events)[next].ms == sim.Ticks(); ++next) {
                bool down = (*events)[next].kind == ScriptEvent::Kind::K1Down;
                in.k1Pressed |= down && !held;
                held = down;
            }
            in.k1Held = held;
            sim.Step(in);
        }
        int breaks = 0;
        for (auto& [s, g] : sim.sounds.played) breaks += s == Sound::ComboBreak && !g;
        EXPECT_EQ(breaks, hits >= 5 ? 1 : 0) << hits;
    }
}

// A press is judged at the song time of its own moment, not at the tick
// that takes it up: a frame that held the events back for 9 ms, with two
// presses in it, gives each its own offset.
TEST(Judge, EachPressAtItsOwnMoment) {
    MapSpec m;
    m.od = 0;
    m.circle(1000).circle(1004).circle(1200);
    auto bm = m.build();
    Simulator sim(bm, SimOptions{});
    TickInput idle;
    while (sim.Ticks() < 1009) sim.Step(idle);
    const TimePoint start = sim.StartTime();
    // Taken up by the tick of 1009 ms; they happened at 997.6 and 1003.2 ms.
    KeyPress early[] = {{1, start + Ms(997.6)}, {2, start + Ms(1003.2)}};
    TickInput in;
    in.presses = early;
    in.k1Pressed = in.k2Pressed = true;
    in.k1Held = in.k2Held = true;
    std::vector<JudgementRecord> log;
    sim.State().judgementLog = &log;
    sim.Step(in);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].note, 0u);
    EXPECT_EQ(log[0].j.DeltaMs, 2);  // 1000 - 998
    EXPECT_EQ(log[1].note, 1u);
    EXPECT_EQ(log[1].j.DeltaMs, 1);  // 1004 - 1003
    EXPECT_EQ(sim.State().K1Count, 1);
    EXPECT_EQ(sim.State().K2Count, 1);

    // Taken up by the first tick whose clock has left the note's window (a
    // slow frame held it back), a press made inside the window still hits.
    TickInput up;
    while (sim.Ticks() < 1301) sim.Step(up);
    KeyPress late[] = {{1, start + 1260ms}};
    in = {};
    in.presses = late;
    in.k1Pressed = in.k1Held = true;
    sim.Step(in);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].note, 2u);
    EXPECT_EQ(log[2].j.Kind, JudgeGood);
    EXPECT_EQ(log[2].j.DeltaMs, -60);
    sim.State().judgementLog = nullptr;
}

TEST(Geometry, CursorPlayfieldX) {
    EXPECT_DOUBLE_EQ(cursorPlayfieldX(960, 1920, 1080), 256);
    EXPECT_DOUBLE_EQ(cursorPlayfieldX(300, 1000, 400), 0);
    EXPECT_DOUBLE_EQ(cursorPlayfieldX(700, 1000, 400), 512);
    EXPECT_DOUBLE_EQ(cursorPlayfieldX(10, 1000, 400), 0);  // left of the playfield: clamped
    EXPECT_DOUBLE_EQ(cursorPlayfieldX(500, 0, 400), 256);
}

TEST(Judge, ComboColours) {
    beatmap::Beatmap bm;
    beatmap::Note n;
    n.ComboIndex = 5;
    EXPECT_EQ(comboColor(bm, n), (beatmap::Color{0, 202, 255, 255}));
    bm.Colors = {{1, 2, 3, 255}, {4, 5, 6, 255}};
    EXPECT_EQ(comboColor(bm, n), (beatmap::Color{4, 5, 6, 255}));
    n.ComboIndex = -1;
    EXPECT_EQ(comboColor(bm, n), (beatmap::Color{4, 5, 6, 255}));
}

TEST(Judge, HealthNeverAboveOne) {
    PlayState p;
    p.hp = 0.98;
    addHp(p, 0.04);
    EXPECT_EQ(p.hp, 1);
}

// ---- the end-of-song step ----

// A play over a song of `ms` milliseconds of silence, on a hand-pulled engine.
struct SongPlay {
    explicit SongPlay(beatmap::Beatmap& bm, std::int64_t ms, std::vector<std::string> mods = {}) {
        auto backend = std::make_unique<audio::ManualBackend>();
        device = backend.get();
        engine = std::make_shared<audio::AudioEngine>();
        engine->mixer = std::make_shared<audio::Mixer>();
        engine->volume = std::make_shared<audio::VolumeEffect>(engine->mixer, 1.05, 0);
        (void)backend->Init(44100, 128, engine->volume);
        engine->sink = std::move(backend);
        start(bm, ms, mods);
    }
    void start(beatmap::Beatmap& bm, std::int64_t ms, std::vector<std::string> modIds = {}) {
        mods = DefaultMods();
        (void)EnableMods(mods, modIds);
        beginStart(p);
        setCurrentBeatmap(p, bm);
        StartParams params{"beatmaps/set/map.osu", 0, 50, mods, TimePoint(1h)};
        ASSERT_TRUE(startPlay(p, {std::make_shared<audio::Silence>(ms * 441 / 10), 44100}, engine, params));
    }
    void pull(std::int64_t ms) { device->Pull(std::size_t(ms * 441 / 10)); }

    audio::ManualBackend* device;
    std::shared_ptr<audio::AudioEngine> engine;
    std::vector<ModOption> mods;
    PlayState p;
};

// A paused tick still steps what runs once per tick: the max combo catches
// up with the combo one a tick.
TEST(Pause, PausedTicksStillCatchUpTheMaxCombo) {
    auto bm = MapSpec{}.circle(5000).build();
    SongPlay s(bm, 60000);
    togglePause(s.p, TimePoint(1h) + 100ms, true);
    s.p.comboCount = 5;
    s.p.maxCombo = 2;
    TickContext ctx;
    ctx.mods = s.mods;
    for (int i = 1; i <= 5; ++i) {
        ctx.now = TimePoint(1h) + std::chrono::milliseconds(100 + i);
        updatePlaying(s.p, {}, ctx);
    }
    EXPECT_TRUE(s.p.paused);
    EXPECT_EQ(s.p.maxCombo, 5);
}

TEST(Start, ReplayResetsNotesAndAutoplayBookkeeping) {
    auto bm = MapSpec{}.slider(1000, 1400, 1).circle(3000).build();
    SongPlay s(bm, 60000, {"AUTO"});
    auto tickAt = [&](std::int64_t ms) {
        TickContext ctx;
        ctx.mods = s.mods;
        ctx.now = TimePoint(1h) + std::chrono::milliseconds(ms);
        s.p.tracker->ForceMs(ms);
        updatePlaying(s.p, {}, ctx);
    };
    tickAt(1000);
    tickAt(1500);
    EXPECT_TRUE(bm.Notes[0].IsActive);
    EXPECT_EQ(s.p.autoHoldUntilMs, 2000);
    EXPECT_EQ(s.p.autoLastTapMs, 1000);
    EXPECT_EQ(s.p.K1Count, 1);

    // Abandoned while the autoplayer holds the slider: the next autoplay of
    // the same (cached) beatmap starts clean and takes the slider again.
    s.start(bm, 60000, {"AUTO"});
    EXPECT_FALSE(bm.Notes[0].IsActive);
    EXPECT_FALSE(bm.Notes[1].Hit);
    EXPECT_EQ(s.p.autoHoldUntilMs, 0);
    EXPECT_EQ(s.p.autoLastTapMs, 0);
    EXPECT_EQ(s.p.autoAltThreshMs, 0);
    EXPECT_EQ(s.p.K1Count, 0);
    tickAt(1000);
    EXPECT_TRUE(bm.Notes[0].IsActive);
    EXPECT_EQ(s.p.K1Count, 1);
}

TEST(SongEnd, TheGameThreadTakesItUpWithThePlaysValues) {
    auto bm = MapSpec{}.circle(100).build();
    SongPlay s(bm, 1000);
    markHit(s.p, 0);  // the play is over when its song ends
    s.p.score = 1234;
    s.p.hitPerfectCount = 3;
    s.p.hitGoodCount = 1;
    s.p.comboCount = 4;
    s.pull(900);
    EXPECT_TRUE(takeSongEnds(s.p).empty());
    s.pull(200);  // past the end: the device thread runs the step
    EXPECT_TRUE(s.p.songEnd->fired.load());
    auto recs = takeSongEnds(s.p);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].score, 1234);
    EXPECT_EQ(recs[0].combo, 4);
    EXPECT_EQ(recs[0].mapPath, "beatmaps/set/map.osu");
    EXPECT_FALSE(recs[0].autoplay);
    EXPECT_DOUBLE_EQ(s.p.accuracy, 87.5);
    EXPECT_TRUE(takeSongEnds(s.p).empty());  // once only
}

// A song shorter than its beatmap: the judgement clock runs on from the
// song's end, the notes left are missed, the play ends, and the score is
// recorded once, after those misses.
TEST(SongEnd, TheClockRunsOnPastAShortSong) {
    auto bm = MapSpec{}.circle(100).circle(1500).circle(2500).build();
    SongPlay s(bm, 1000);
    std::vector<PlayRecord> recs;
    bool ended = false;
    std::int64_t last = -1;
    for (std::int64_t k = 0; k < 4000 && !ended; ++k) {
        if (k > 0) s.pull(1);
        for (auto& r : takeSongEnds(s.p)) recs.push_back(r);
        TickContext ctx;
        ctx.mods = s.mods;
        ctx.now = TimePoint(1h) + std::chrono::milliseconds(k);
        KeyPress press[] = {{1, ctx.now}};
        TickInput in;
        if (k == 100) in.presses = press;
        ended = updatePlaying(s.p, in, ctx).ended;
        ASSERT_GE(s.p.currentMs, last) << k;
        last = s.p.currentMs;
        if (k == 1500) {
            EXPECT_TRUE(recs.empty()) << "not while notes remain";
        }
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(s.p.currentMs, 2601);  // the last circle's window passed
    EXPECT_EQ(s.p.hitPerfectCount, 1);
    EXPECT_EQ(s.p.hitMissCount, 2);
    for (auto& r : takeSongEnds(s.p)) recs.push_back(r);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].perfect, 1);
    EXPECT_EQ(recs[0].miss, 2);
    EXPECT_EQ(recs[0].score, s.p.score);
    EXPECT_TRUE(takeSongEnds(s.p).empty());
}

TEST(SongEnd, ClosingAPlayingSongKeepsItsValuesForTheStep) {
    auto bm = MapSpec{}.circle(100).build();
    SongPlay s(bm, 60000);
    s.pull(500);
    s.p.score = 777;
    s.p.hitPerfectCount = 2;
    // The next play closes the song while it plays (Retry); the step runs on
    // the next device pull, after the new play has reset its counters.
    s.start(bm, 60000);
    EXPECT_EQ(s.p.score, 0);
    s.pull(10);
    auto recs = takeSongEnds(s.p);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].score, 777);
    EXPECT_EQ(recs[0].perfect, 2);
    EXPECT_EQ(s.p.accuracy, 0);  // the new play's accuracy is not touched
}

// A play whose record was taken at its last judgement gives none at its
// song end, whether the song ends while it is current or after it was left;
// one that was not gives its record there.
TEST(SongEnd, APlayRecordedAtItsLastJudgementGivesNoneAtItsEnd) {
    auto bm = MapSpec{}.circle(100).build();
    for (bool recorded : {false, true}) {
        for (bool leftFirst : {false, true}) {
            SCOPED_TRACE(std::string(recorded ? "recorded" : "not recorded") +
                         (leftFirst ? ", left before the end" : ", current at the end"));
            SongPlay s(bm, 200);
            if (recorded) s.p.recordedGeneration = s.p.generation;
            s.p.index.judged = bm.Notes.size();
            if (leftFirst) closeSong(s.p);
            s.pull(400);
            EXPECT_EQ(takeSongEnds(s.p).size(), recorded ? 0u : 1u);
            EXPECT_TRUE(s.p.pendingSongEnds.empty());
        }
    }
}

TEST(SongEnd, PausedOrFailedPlaysRecordNothing) {
    auto bm = MapSpec{}.circle(100).build();
    SongPlay s(bm, 60000);
    togglePause(s.p, TimePoint(1h) + 100ms, true);
    closeSong(s.p);
    s.pull(100);
    EXPECT_TRUE(takeSongEnds(s.p).empty());
    EXPECT_TRUE(s.p.pendingSongEnds.empty());
}

TEST(SongEnd, RecordedLocallyUnlessAutoplay) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qv-play-songend-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string file = (dir / "leaderboard.json").string();
    {
        leaderboard::Recorder rec(file);
        PlayRecord r;
        r.mapPath = "beatmaps/a/x.osu";
        r.score = 500;
        recordLocally(r, "", rec);
        r.autoplay = true;
        r.score = 900;
        recordLocally(r, "Ann", rec);
        rec.Wait();
    }
    auto all = leaderboard::loadAll(file);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].PlayerName, "Anonymous");
    EXPECT_EQ((*all)[0].Score, 500);
    fs::remove_all(dir);
}

TEST(BeatmapCache, ParsedOnceAndModeRefusalNotKept) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qv-play-cache-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    MapSpec m;
    m.circle(1000);
    std::string std0 = write("std.osu", m.text());
    std::string taiko = m.text();
    taiko.replace(taiko.find("Mode: 0"), 7, "Mode: 1");
    std::string taikoPath = write("taiko.osu", taiko);

    BeatmapCache cache;
    auto a = obtainBeatmap(cache, std0, false);
    ASSERT_TRUE(a.has_value());
    write("std.osu", "garbage");
    auto b = obtainBeatmap(cache, std0, false);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->bm, b->bm);

    auto t = obtainBeatmap(cache, taikoPath, false);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->bm, nullptr);
    EXPECT_EQ(t->refusedMode, "osu!taiko");
    EXPECT_EQ(cache.count(taikoPath), 0u);
    auto t2 = obtainBeatmap(cache, taikoPath, true);
    ASSERT_TRUE(t2.has_value());
    EXPECT_NE(t2->bm, nullptr);

    auto missing = obtainBeatmap(cache, (dir / "none.osu").string(), false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().what().starts_with("[BeatmapLoader] failed to parse beatmap: "));
    EXPECT_EQ(modeName(7), "Unknown mode");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::play

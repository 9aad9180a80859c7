// The whole game through the real run loop when every frame takes 200 ms
// (a software renderer on a loaded machine): the sound device keeps pulling
// in its own small blocks meanwhile, events are stamped where they happened
// and taken up only after the frame. Autoplay still hits every note, a
// player's presses are each judged at the song time they happened, and two
// presses of one key 12 ms apart in a menu are two presses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "audio/engine.h"
#include "game/game_parts.h"
#include "game/play/inputs.h"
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
using Type = platform::InputEvent::Type;

constexpr double kFrameMs = 200;

// The window system: events queued at their moments, handed over when the
// loop takes events, each with its own time.
class Queue final : public platform::EventSource {
public:
    std::vector<platform::InputEvent> events;  // by time
    bool Poll(TimePoint now, std::vector<platform::InputEvent>& out) override {
        while (next_ < events.size() && events[next_].time <= now) out.push_back(events[next_++]);
        return true;
    }
    void Add(TimePoint at, Type type, platform::Key key) {
        platform::InputEvent e;
        e.type = type;
        e.key = key;
        e.time = at;
        events.push_back(e);
    }
    void Sort() {
        std::stable_sort(events.begin() + long(next_), events.end(),
                         [](auto& a, auto& b) { return a.time < b.time; });
    }

private:
    std::size_t next_ = 0;
};

// A sound device on the manual clock: a block of 128 frames every 2.9 ms
// of clock time, each published with its own moment, frames or no frames.
class Device {
public:
    Device(audio::ManualBackend* b, const ManualClock& clock) : b_(b), clock_(clock), next_(clock.Now()) {}
    void CatchUp() {
        const Duration block = Ms(128 * 1000.0 / 44100);
        while (next_ + block <= clock_.Now()) {
            audio::RenderClock rc{next_, Duration::zero()};
            b_->Pull(std::span<float>(buf_), &rc);
            next_ += block;
        }
    }

private:
    audio::ManualBackend* b_;
    const ManualClock& clock_;
    TimePoint next_;
    std::vector<float> buf_ = std::vector<float>(256);
};

// The game in the loop; each frame takes kFrameMs while the device plays on.
// Records, for every press of a play key, the song time it happened at.
class Client final : public platform::LoopClient {
public:
    Client(Game& g, ManualClock& clock, Device& dev) : g_(g), clock_(clock), dev_(dev) {}
    void Update(const platform::Input& in) override {
        for (const platform::KeyEvent& e : in.keyEvents)
            if (e.down && Parts(g_).state.gameState == StatePlaying && Parts(g_).play.tracker && !Parts(g_).play.paused)
                trueSongMs.push_back(Parts(g_).play.tracker->PositionMsAt(e.time));
        g_.Update(in);
    }
    void Draw(platform::Image& screen) override {
        g_.Draw(screen);
        const TimePoint end = clock_.Now() + Ms(kFrameMs);
        while (clock_.Now() < end) {
            clock_.Advance(std::min<Duration>(end - clock_.Now(), 1ms));
            dev_.CatchUp();
        }
    }
    std::pair<int, int> Layout(int w, int h) override { return g_.Layout(w, h); }

    std::vector<double> trueSongMs;

private:
    Game& g_;
    ManualClock& clock_;
    Device& dev_;
};

struct LongFrames : ::testing::Test {
    void SetUp() override {
        cwd.emplace("qv-long-frames-");
        // 61 notes: circles 150 ms apart across the lane, a few sliders, a
        // stream of three 75 ms apart, and a break.
        testing::MapSpec m;
        m.od = 5;
        std::int64_t t = 600;
        for (int i = 0; i < 55; ++i, t += 150) {
            if (i % 11 == 5) {
                m.slider(t, 70, 1, 100 + (i * 37) % 300);
                t += 100;
            } else {
                m.circle(t, 100 + (i * 53) % 300);
            }
            if (i == 30) t += 1800;
        }
        m.brk(5600, 7100);
        for (int i = 0; i < 6; ++i, t += 75) m.circle(t, 256);
        lastNoteMs = t;
        testing::WriteSetWithSilentSong("beatmaps/set", m.text(), int(t + 1500));

        auto backend = std::make_unique<audio::ManualBackend>();
        device = std::make_unique<Device>(backend.get(), clock);
        engine = audio::NewAudioEngine(100, std::move(backend));
        auto settings = std::make_shared<settings::Settings>();
        settings->PlayerName = "Tester";
        g = std::make_unique<Game>(settings, clock, engine);
        library::BeatmapInfo info;
        info.Path = "beatmaps/set/map.osu";
        info.AudioFilename = "song.wav";
        g->SetBeatmapInfos({info});
        g->Update(platform::Input{});
        client = std::make_unique<Client>(*g, clock, *device);
        platform::RunOptions ro;
        ro.events = &queue;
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
            *loop, clock, done, [&] { return int(Parts(*g).state.gameState); }, [&] { device->CatchUp(); }, maxMs);
    }
    bool onResults() const { return Parts(*g).state.gameState == StateResults && !Parts(*g).state.postFadeActive; }

    std::optional<testsupport::TempCwd> cwd;
    std::int64_t lastNoteMs = 0;
    ManualClock clock{TimePoint(std::chrono::hours(5))};
    std::unique_ptr<Device> device;
    audio::EnginePtr engine;
    std::unique_ptr<Game> g;
    Queue queue;
    std::unique_ptr<Client> client;
    std::unique_ptr<platform::RunLoop> loop;
};

TEST_F(LongFrames, EveryNoteJudgedAtItsOwnTime) {
    struct Case {
        const char* name;
        bool autoplay;
    };
    for (const Case c : {Case{"autoplay", true}, Case{"a player's presses", false}}) {
        SCOPED_TRACE(c.name);
        for (auto& mod : Parts(*g).prepare.prepareMods) mod.Enabled = mod.ID == (c.autoplay ? "AUTO" : "NA");
        ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
        ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
        std::vector<play::JudgementRecord> log;
        Parts(*g).play.judgementLog = &log;
        client->trueSongMs.clear();
        // The song starts with the first play tick, within a ms of now; each
        // note pressed a little off its time, at no fixed phase of the ms.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> off(-12, 12);
        const TimePoint start = clock.Now();
        const auto& notes = Parts(*g).play.beatmap->Notes;
        for (std::size_t i = 0; i < notes.size() && !c.autoplay; ++i) {
            const auto key = i % 2 ? platform::Key::X : platform::Key::Z;
            const double at = double(notes[i].Time) + off(rng);
            // A slider held until a little past its end.
            const double hold = notes[i].IsSlider ? double(Parts(*g).play.index.endTime[i]) + 30 - at : 20;
            queue.Add(start + Ms(at), Type::KeyDown, key);
            queue.Add(start + Ms(at + hold), Type::KeyUp, key);
        }
        queue.Sort();
        runUntil([&] { return onResults(); });
        Parts(*g).play.judgementLog = nullptr;

        EXPECT_EQ(Parts(*g).play.hitMissCount, 0);
        EXPECT_EQ(std::size_t(Parts(*g).play.hitPerfectCount + Parts(*g).play.hitGoodCount), notes.size());
        if (c.autoplay) {
            EXPECT_EQ(std::size_t(Parts(*g).play.hitPerfectCount), notes.size());
            continue;
        }
        // Each circle's judgement against the song time its press happened
        // at (one press per note, in the notes' order).
        ASSERT_EQ(client->trueSongMs.size(), notes.size());
        for (const auto& r : log) {
            if (notes[r.note].IsSlider) continue;
            const double judgedMs = double(notes[r.note].Time - r.j.DeltaMs);
            EXPECT_NEAR(judgedMs, client->trueSongMs[r.note], 1.0) << "note " << r.note;
        }
    }
}

// In a menu, two taps of one key 12 ms apart inside one long frame move
// the selection twice.
TEST_F(LongFrames, TwoQuickTapsInAMenuAreTwoTaps) {
    Parts(*g).state.gameState = StatePrepare;
    runUntil([&] { return Parts(*g).state.gameState == StatePrepare && !Parts(*g).state.postFadeActive; });
    for (auto& mod : Parts(*g).prepare.prepareMods) mod.Enabled = false;
    const int n = int(Parts(*g).prepare.prepareMods.size());
    const int before = Parts(*g).prepare.prepareSel;
    // A frame starts now; the taps come 30 and 42 ms into it.
    runUntil([&] { return loop->FrameDue(clock.Now()); });
    const TimePoint t = clock.Now();
    queue.Add(t + Ms(30.4), Type::KeyDown, platform::Key::ArrowRight);
    queue.Add(t + Ms(35.1), Type::KeyUp, platform::Key::ArrowRight);
    queue.Add(t + Ms(42.4), Type::KeyDown, platform::Key::ArrowRight);
    queue.Add(t + Ms(47.0), Type::KeyUp, platform::Key::ArrowRight);
    queue.Sort();
    runUntil([&] { return clock.Now() > t + Ms(2 * kFrameMs); });
    EXPECT_EQ(Parts(*g).prepare.prepareSel, (before + 2) % n);
}

}  // namespace
}  // namespace qv::game

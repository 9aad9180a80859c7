/*
 * Plays a generated map through the platform run loop with key presses at known song times, and
 * measures how far each judged hit lands from its true press. makePlan places the notes and
 * slightly offset presses. WindowSystem hands those presses to the loop as it polls, stamped
 * through the platform's window time mapper from a whole-millisecond server clock. PlayClient
 * starts the play on the first tick, feeds the manual audio backend exactly up to each tick,
 * passes presses to updatePlaying and spends frame time in Draw. RunJudgeHarness picks a real or
 * manual clock, sets vsync and the frame cap, drives the loop, restores both and reads the errors
 * from the judgement log.
 */
#include "judge_harness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "beatmap/beatmap.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/start.h"
#include "game/play/tick.h"
#include "platform/event_time.h"
#include "platform/run_loop.h"
#include "platform/window.h"

namespace qv::benchtiming {

namespace {

using namespace std::chrono_literals;

constexpr double kFirstNoteMs = 1000;
constexpr double kSpacingMs = 40;  // presses 25 ms or more from any other note
constexpr double kVsyncPeriodMs = 1000.0 / 60;

struct Plan {
    std::vector<std::int64_t> notes;  // song ms
    std::vector<double> truePressMs;  // song ms, to the microsecond
};

// Offsets are uniform within ±15 ms and rounded to the microsecond: with note 1120 (i = 3) and a
// draw of 4.56789, the press falls at 1124.568.
Plan makePlan(int presses, unsigned seed) {
    Plan p;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> off(-15.0, 15.0);
    for (int i = 0; i < presses; ++i) {
        auto t = std::int64_t(kFirstNoteMs + kSpacingMs * i);
        p.notes.push_back(t);
        p.truePressMs.push_back(double(t) + std::round(off(rng) * 1000) / 1000);
    }
    return p;
}

beatmap::Beatmap makeBeatmap(const Plan& plan) {
    beatmap::Beatmap bm;
    bm.Mode = 0;
    bm.AudioFilename = "song.wav";
    bm.Difficulty.OverallDifficulty = 0;  // windows of 50 and 100 ms
    bm.Difficulty.CircleSize = 4;
    bm.Difficulty.ApproachRate = 5;
    for (std::int64_t t : plan.notes) {
        beatmap::Note n;
        n.Time = t;
        n.X = 256;
        n.Y = 192;
        bm.Notes.push_back(n);
    }
    return bm;
}

// The window system: events happen at their moments; the loop sees them
// only when it pumps, stamped with the server's whole-millisecond clock,
// which the platform's mapper places on the loop's time line. Pointer
// motion arrives about every millisecond, as from a moving mouse, at no
// fixed phase of the millisecond.
class WindowSystem final : public platform::EventSource {
public:
    WindowSystem(const Plan& plan, TimePoint serverEpoch, bool motion, unsigned seed)
        : plan_(plan), epoch_(serverEpoch), motion_(motion), rng_(seed) {}

    void Begin(TimePoint songStart) {
        songStart_ = songStart;
        nextMotion_ = songStart;
        // Each press is a key down at its moment and a key up 9 ms later, alternating Z and X. The
        // sort puts them all in time order for Poll, which reports nothing before Begin.
        for (std::size_t i = 0; i < plan_.truePressMs.size(); ++i) {
            TimePoint at = songStart + Ms(plan_.truePressMs[i]);
            platform::Key k = i % 2 == 0 ? platform::Key::Z : platform::Key::X;
            keys_.push_back({at, k, true});
            keys_.push_back({at + 9ms, k, false});
        }
        std::stable_sort(keys_.begin(), keys_.end(), [](auto& a, auto& b) { return a.at < b.at; });
        begun_ = true;
    }

    bool Poll(TimePoint now, std::vector<platform::InputEvent>& out) override {
        if (!begun_) return true;
        // Events in the order they happened: motion and keys interleaved.
        for (;;) {
            bool keyDue = nextKey_ < keys_.size() && keys_[nextKey_].at <= now;
            bool motionDue = motion_ && nextMotion_ <= now;
            if (!keyDue && !motionDue) break;
            // Keys win ties with motion. Motion yields no event of its own: it only feeds the
            // mapper a stamp, as a real pointer would, before the next gap of 0.6 to 1.4 ms.
            if (keyDue && (!motionDue || keys_[nextKey_].at <= nextMotion_)) {
                const Key& k = keys_[nextKey_++];
                platform::InputEvent e;
                e.type = k.down ? platform::InputEvent::Type::KeyDown : platform::InputEvent::Type::KeyUp;
                e.key = k.key;
                e.time = stamp(k.at, now);
                out.push_back(std::move(e));
            } else {
                (void)stamp(nextMotion_, now);  // teaches the mapper, as MotionNotify does
                nextMotion_ += Ms(motionGap_(rng_));
            }
        }
        return true;
    }

private:
    struct Key {
        TimePoint at;
        platform::Key key;
        bool down;
    };
    // The server time is whole milliseconds since epoch_, truncated and wrapped to 32 bits. When
    // the mapper gives no time, the poll moment stands in.
    TimePoint stamp(TimePoint at, TimePoint now) {
        auto server = std::chrono::duration_cast<std::chrono::milliseconds>(at - epoch_).count();
        return mapper_.Map(std::uint32_t(server), now).value_or(now);
    }

    // Held by reference: PlayClient passes its own plan_, which is declared before source_, so the
    // plan is already in place and outlives this object.
    const Plan& plan_;
    TimePoint epoch_;
    bool motion_;
    TimePoint songStart_{};
    bool begun_ = false;
    std::vector<Key> keys_;
    std::size_t nextKey_ = 0;
    TimePoint nextMotion_{};
    platform::WindowTimeMapper mapper_;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> motionGap_{0.6, 1.4};
};

class PlayClient final : public platform::LoopClient {
public:
    PlayClient(const JudgeHarnessOptions& o, Plan plan, const Clock& clock, ManualClock* manual)
        : o_(o), plan_(std::move(plan)), bm_(makeBeatmap(plan_)), clock_(clock), manual_(manual),
          // A local server counts this machine's clock; another started at
          // some other moment.
          source_(plan_, o.localServer ? TimePoint{} : clock.Now() - 123456789us, o.pointerMotion, o.seed + 1),
          rng_(o.seed + 2) {
        // backend_ keeps a plain pointer to the backend after the engine takes ownership, for the
        // pulls in Update.
        auto backend = std::make_unique<audio::ManualBackend>();
        backend_ = backend.get();
        engine_ = std::make_shared<audio::AudioEngine>();
        engine_->mixer = std::make_shared<audio::Mixer>();
        engine_->volume = std::make_shared<audio::VolumeEffect>(engine_->mixer, audio::kMasterBase, 0);
        (void)backend->Init(audio::kEngineRate, audio::kPeriodFrames, engine_->volume);
        engine_->sink = std::move(backend);
        mods_ = play::DefaultMods();
        for (auto& m : mods_) m.Enabled = m.ID == "NA";
        // Every judgement lands in log_, which Result reads; the destructor closes the song before
        // detaching the log.
        p_.judgementLog = &log_;
    }
    ~PlayClient() override {
        play::closeSong(p_);
        p_.judgementLog = nullptr;
    }

    platform::EventSource* Source() { return &source_; }
    bool Done() const { return done_; }

    void Update(const platform::Input& in) override {
        ++ticks_;
        if (!started_) start(in.time);
        // The song has played exactly up to this tick: the clock under test
        // is the input path, not the device.
        const std::int64_t k = std::chrono::duration_cast<std::chrono::milliseconds>(in.time - songStart_).count();
        // The song advances 44.1 frames a millisecond, rounded up: k = 3 gives (1323 + 9) / 10 =
        // 133. There are two floats a frame, and pulled_ only grows, so each tick pulls just the
        // new frames.
        std::int64_t target = (k * 441 + 9) / 10;
        if (target > pulled_) {
            buf_.resize(std::size_t(target - pulled_) * 2);
            backend_->Pull(std::span<float>(buf_));
            pulled_ = target;
        }
        std::array<play::KeyPress, 16> presses;
        std::size_t n = 0;
        for (const auto& e : in.keyEvents) {
            // Only key downs count, at most 16 a tick. Z is key 1 and X is key 2, each carrying
            // its mapped event time.
            if (!e.down || n == presses.size()) continue;
            if (e.key == platform::Key::Z) presses[n++] = {1, e.time};
            if (e.key == platform::Key::X) presses[n++] = {2, e.time};
        }
        play::TickInput ti;
        ti.presses = std::span<const play::KeyPress>(presses.data(), n);
        ti.k1Held = in.IsKeyHeld(platform::Key::Z);
        ti.k2Held = in.IsKeyHeld(platform::Key::X);
        ti.k1Pressed = in.IsKeyJustPressed(platform::Key::Z);
        ti.k2Pressed = in.IsKeyJustPressed(platform::Key::X);
        play::TickContext ctx;
        ctx.now = in.time;
        ctx.mods = mods_;
        ctx.backgroundDim = 50;
        play::TickOutcome out = play::updatePlaying(p_, ti, ctx);
        const double lastPressMs = plan_.truePressMs.empty() ? 0 : plan_.truePressMs.back();
        // The run ends on the play's own end or failure, or 2 s of song past the last planned
        // press, so missing judgements cannot hold the loop open.
        if (out.ended || out.failed || ToMs(in.time - songStart_) > lastPressMs + 2000) {
            done_ = true;
            platform::RequestQuit();
        }
    }

    void Draw(platform::Image&) override {
        ++frames_;
        // No two frames cost quite the same.
        wait(Ms(o_.frameCostMs + jitter_(rng_)));
        if (o_.vsync) {
            // Presenting waits for the display's next refresh.
            double sinceMs = ToMs(clock_.Now() - vsyncOrigin_);
            // The next refresh is counted from the song start: 20 ms after it, the next is at
            // 33.33 and the wait is 13.33 ms.
            double next = std::ceil(sinceMs / kVsyncPeriodMs) * kVsyncPeriodMs;
            wait(Ms(next - sinceMs));
        }
    }

    std::pair<int, int> Layout(int, int) override { return {32, 32}; }

    JudgeHarnessResult Result() const {
        JudgeHarnessResult r;
        r.presses = int(plan_.truePressMs.size());
        double sum = 0;
        for (const auto& j : log_) {
            if (j.j.Kind == play::JudgeMiss) {
                ++r.misses;
                continue;
            }
            ++r.judged;
            // The judged moment is the note time less DeltaMs: note 1120 with DeltaMs −5 gives
            // 1125, which is 0.432 ms from a true press at 1124.568. Misses are counted apart and
            // add no error.
            double judgedMs = double(plan_.notes[j.note] - j.j.DeltaMs);
            double err = std::abs(judgedMs - plan_.truePressMs[j.note]);
            r.worstErrorMs = std::max(r.worstErrorMs, err);
            sum += err;
        }
        r.meanErrorMs = r.judged ? sum / r.judged : 0;
        r.frames = frames_;
        r.ticks = ticks_;
        return r;
    }

private:
    void start(TimePoint now) {
        started_ = true;
        // The first tick's time becomes the song's start, the vsync origin and the base for every
        // planned press.
        songStart_ = now;
        vsyncOrigin_ = now;
        play::beginStart(p_);
        play::setCurrentBeatmap(p_, bm_);
        play::StartParams params{"harness.osu", 0, 50, mods_, now};
        auto r = play::startPlay(p_, {std::make_shared<audio::Silence>(-1), audio::kEngineRate}, engine_, params);
        if (!r) throw std::runtime_error(r.error().what());
        source_.Begin(now);
    }
    void wait(Duration d) {
        if (d <= Duration::zero()) return;
        // Under a manual clock, waiting moves the clock instead of sleeping.
        if (manual_) manual_->Advance(d);
        else std::this_thread::sleep_for(d);
    }

    JudgeHarnessOptions o_;
    Plan plan_;
    beatmap::Beatmap bm_;
    const Clock& clock_;
    ManualClock* manual_;
    WindowSystem source_;
    audio::ManualBackend* backend_ = nullptr;
    std::shared_ptr<audio::AudioEngine> engine_;
    std::vector<play::ModOption> mods_;
    play::PlayState p_;
    std::vector<play::JudgementRecord> log_;
    std::vector<float> buf_;
    std::int64_t pulled_ = 0;
    std::uint64_t frames_ = 0, ticks_ = 0;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> jitter_{-0.3, 0.3};
    bool started_ = false, done_ = false;
    TimePoint songStart_{}, vsyncOrigin_{};
};

}  // namespace

JudgeHarnessResult RunJudgeHarness(const JudgeHarnessOptions& o) {
    Plan plan = makePlan(o.presses, o.seed);
    SteadyClock steady;
    ManualClock manual;
    const Clock& clock = o.manualClock ? static_cast<const Clock&>(manual) : steady;
    PlayClient client(o, std::move(plan), clock, o.manualClock ? &manual : nullptr);

    // The global vsync setting and frame cap are saved here and put back after the run.
    const bool vsyncBefore = platform::IsVsyncEnabled();
    const int fpsBefore = platform::MaxFPS();
    platform::SetVsyncEnabled(o.vsync);
    platform::SetMaxFPS(o.maxFps);
    platform::RunOptions ro;
    ro.events = client.Source();
    const TimePoint t0 = clock.Now();
    if (o.manualClock) {
        // The same steps RunGame takes, with the waits moving the clock.
        platform::RunLoop loop(client, clock, ro);
        if (!loop.Start()) throw std::runtime_error("graphics unavailable");
        while (!client.Done()) {
            if (!loop.RunTicks()) break;
            if (loop.FrameDue(clock.Now())) {
                auto more = loop.DrawFrame();
                // Drawing stops the loop when it reports nothing or false; otherwise the next pass
                // runs ticks again without advancing the clock.
                if (!more || !*more) break;
                continue;
            }
            // The clock advances to the next wake, but by at most 1 ms and at least 10 µs, so it
            // moves even when the wake time has already passed.
            Duration wait = std::min(loop.NextWake() - clock.Now(), Duration(1ms));
            manual.Advance(std::max(wait, Duration(10us)));
        }
    } else {
        if (auto r = platform::RunGame(client, clock, ro); !r) throw std::runtime_error(r.error().what());
    }
    platform::SetVsyncEnabled(vsyncBefore);
    platform::SetMaxFPS(fpsBefore);

    JudgeHarnessResult r = client.Result();
    // Elapsed time on the chosen clock, so simulated seconds under the manual clock.
    r.seconds = ToSeconds(clock.Now() - t0);
    return r;
}

}  // namespace qv::benchtiming

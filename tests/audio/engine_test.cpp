// The engine: master gain rule, the data callback's rendering, the period
// fallback, the current-engine slot, and that the pull path neither
// allocates nor races once running.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_counter.h"
#include "support/sanitizers.h"
#include "audio/buffer.h"
#include "audio/engine.h"
#include "audio/outputs.h"
#include "audio/fixtures.h"
#include "audio/resampler.h"
#include "audio/sfx.h"
#include "audio/tracker.h"

namespace qv::audio {
namespace {

using test::ConstStreamer;

// The engine owns its backend; tests pull it through this.
ManualBackend* attachManual(AudioEngine& e) { return static_cast<ManualBackend*>(e.sink.get()); }

EnginePtr manualEngine(double volume, int minPeriod = 0) {
    return NewAudioEngine(volume, std::make_unique<ManualBackend>(minPeriod));
}

TEST(MasterGain, RuleAndClamping) {
    struct Case {
        double percent, exponent, gainApprox;
    } cases[] = {
        // 0 % and below are silent; just above keeps the curve's quiet end.
        {0, -61.7, 0}, {0.01, -61.69417, 0.049}, {50, -32.55, 0.204}, {100, -3.4, 0.847}, {-20, -61.7, 0}, {250, -3.4, 0.847},
    };
    for (auto& c : cases) {
        EXPECT_NEAR(MasterVolumeExponent(c.percent), c.exponent, 1e-9) << c.percent;
        EXPECT_NEAR(MasterGain(c.percent), c.gainApprox, 0.001) << c.percent;

        // The same gain on what the device receives.
        auto e = manualEngine(c.percent);
        e->Add(std::make_shared<ConstStreamer>(Frame{0.5, -0.5}, 1000));
        auto out = attachManual(*e)->Pull(128);
        EXPECT_NEAR(out[0], 0.5 * MasterGain(c.percent), 1e-6) << c.percent;
        EXPECT_NEAR(out[1], -0.5 * MasterGain(c.percent), 1e-6) << c.percent;
    }
    auto e = manualEngine(100);
    e->SetMasterVolume(0);
    EXPECT_NEAR(e->volume->volume, -61.7, 1e-9);
    EXPECT_TRUE(e->volume->silent);
    e->SetMasterVolume(5);
    EXPECT_FALSE(e->volume->silent) << "turning the volume up again is heard";
}

TEST(DataCallback, EmptyMixerGivesZeros) {
    auto e = manualEngine(100);
    auto out = attachManual(*e)->Pull(128);
    ASSERT_EQ(out.size(), 256u);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(DataCallback, ShortMasterIsPaddedWithZeros) {
    struct Short final : Streamer {
        StreamResult Stream(std::span<Frame> out) override {
            std::size_t n = std::min<std::size_t>(50, out.size());
            std::fill_n(out.begin(), out.size(), Frame{7, 7});  // junk past n must not leak
            std::fill_n(out.begin(), n, Frame{0.25, -0.75});
            return {n, true};
        }
    };
    std::vector<Frame> tmp;
    std::vector<float> out(256, 3.0f);
    Short master;
    RenderMaster(&master, tmp, out.data(), 128);
    for (int j = 0; j < 50; ++j) {
        ASSERT_EQ(out[2 * j], 0.25f) << j;
        ASSERT_EQ(out[2 * j + 1], -0.75f) << j;
    }
    for (int i = 100; i < 256; ++i) ASSERT_EQ(out[i], 0.0f) << i;

    // A larger pull than ever before grows the buffer instead of overrunning.
    std::vector<float> big(2 * 1000, 3.0f);
    RenderMaster(&master, tmp, big.data(), 1000);
    EXPECT_EQ(big[99], -0.75f);
    EXPECT_EQ(big[100], 0.0f);
    EXPECT_EQ(big[1999], 0.0f);
}

TEST(NewAudioEngine, FallsBackTo256FramesThenStaysSilent) {
    auto e = manualEngine(100);
    EXPECT_EQ(e->sink->PeriodFrames(), 128);
    e = manualEngine(100, /*minPeriod=*/256);
    EXPECT_EQ(e->sink->PeriodFrames(), 256);

    // Neither period works: the engine exists, takes sounds, plays nothing.
    ::testing::internal::CaptureStderr();
    e = manualEngine(100, /*minPeriod=*/1024);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e->sink->PeriodFrames(), 0);
    EXPECT_NE(log.find("[audio]"), std::string::npos);
    e->Add(std::make_shared<ConstStreamer>(Frame{1, 1}, 100));
    auto out = attachManual(*e)->Pull(128);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(e->Close().has_value());
}

// With no device the engine keeps time without sound: a song still
// advances its clock and finished sounds still leave the mixer.
TEST(NewAudioEngine, WithoutADeviceAFallbackKeepsTime) {
    ::testing::internal::CaptureStderr();
    auto e = NewAudioEngine(100, std::make_unique<ManualBackend>(1024), std::make_unique<SilentBackend>());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e->sink->PeriodFrames(), kPeriodFrames);
    auto tracker = NewPositionTracker(std::make_shared<ConstStreamer>(Frame{0.1, 0.1}, 1u << 30), kEngineRate);
    e->Add(tracker);
    e->Add(std::make_shared<ConstStreamer>(Frame{0.1, 0.1}, 10));
    // Liveness only (no timing): wait until the output thread has pulled.
    for (int i = 0; i < 500 && (tracker->CurrentMs() < 20 || e->mixer->Len() > 1); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(tracker->CurrentMs(), 20);
    EXPECT_EQ(e->WithLock([&] { return e->mixer->Len(); }), 1u);
    EXPECT_TRUE(e->Close().has_value());
    const auto stopped = tracker->SamplesOut();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tracker->SamplesOut(), stopped);
    SetCurrentEngine(nullptr);
}

TEST(NewAudioEngine, OutputOrderFollowsTheEnvironment) {
    using V = std::vector<std::string>;
    struct Case {
        const char* quorvel;
        const char* sdl;
        V want;
    } cases[] = {
        {nullptr, nullptr, {"pulse", "sdl", "silent"}},
        {nullptr, "pulseaudio", {"pulse", "sdl", "silent"}},
        {nullptr, "pipewire", {"pulse", "sdl", "silent"}},
        {nullptr, "alsa", {"sdl", "silent"}},  // the player asked for SDL's ALSA path
        {nullptr, "dummy", {"sdl", "silent"}},
        {"pulse", "dummy", {"pulse", "silent"}},
        {"sdl", nullptr, {"sdl", "silent"}},
        {"silent", nullptr, {"silent"}},
        {"", nullptr, {"pulse", "sdl", "silent"}},
        {"bogus", nullptr, {"pulse", "sdl", "silent"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputOrder(c.quorvel, c.sdl), c.want)
            << (c.quorvel ? c.quorvel : "(unset)") << " / " << (c.sdl ? c.sdl : "(unset)");
}

TEST(NewAudioEngine, BecomesTheCurrentEngine) {
    auto a = manualEngine(100);
    EXPECT_EQ(CurrentEngine(), a);
    auto b = manualEngine(100);
    EXPECT_EQ(CurrentEngine(), b);
    SetCurrentEngine(nullptr);
    EXPECT_EQ(CurrentEngine(), nullptr);
}

// SDL's dummy driver: opening and closing only, nothing timed against it.
TEST(DeviceBackend, OpensTheDefaultDeviceAndCloses) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    DeviceBackend dev;
    auto mixer = std::make_shared<Mixer>();
    auto r = dev.Init(kEngineRate, kPeriodFrames, mixer);
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(dev.PeriodFrames(), kPeriodFrames);
    EXPECT_EQ(dev.Driver(), "dummy");
    dev.Lock();
    mixer->Add(std::make_shared<ConstStreamer>(Frame{0, 0}, 10));
    dev.Unlock();
    EXPECT_TRUE(dev.Close().has_value());
    EXPECT_EQ(dev.PeriodFrames(), 0);
    EXPECT_TRUE(dev.Close().has_value());
}

// A running song chain plus hitsounds that start and end: after warm-up the
// device pull allocates nothing.
TEST(DataCallback, SteadyStateAllocatesNothing) {
    auto e = manualEngine(100);
    auto dev = attachManual(*e);
    auto songSrc = std::make_shared<ConstStreamer>(Frame{0.1, 0.1}, 1u << 30);
    auto rs = Resampler::New(songSrc, kQualitySong, 48000, kEngineRate);
    ASSERT_TRUE(rs.has_value());
    auto tracker = NewPositionTracker(*rs, kEngineRate);
    auto ctrl = std::make_shared<PauseControl>(tracker);
    e->Add(std::make_shared<Sequence>(std::vector<StreamerPtr>{ctrl, std::make_shared<CallbackStreamer>([] {})}));

    auto hit = std::make_shared<SampleBuffer>(Format{44100, 2, 2});
    hit->Append(std::vector<Frame>(300, Frame{0.2, 0.2}));
    std::vector<float> out(2 * kPeriodFrames);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 16; ++i) e->Add(StreamAll(hit));  // allocations here are on the adding thread
        dev->Pull(std::span(out));  // warm-up pulls may size buffers
        testsupport::CountAllocationsOnThisThread(true);
        for (int i = 0; i < 50; ++i) dev->Pull(std::span(out));  // hitsounds end in here
        testsupport::CountAllocationsOnThisThread(false);
    }
    EXPECT_EQ(testsupport::AllocationCount(), 0);
    EXPECT_EQ(e->mixer->Len(), 1u);
    EXPECT_GT(tracker->CurrentMs(), 400);
}

// Pulls the engine's device on a thread of its own, as a sound card would,
// and keeps what each pull heard: its first sample, or NaN when its
// samples differ.
class PullingDevice {
public:
    explicit PullingDevice(ManualBackend* dev)
        : thread_([this, dev] {
              std::vector<float> out(2 * kPeriodFrames);
              while (!stop_.load()) {
                  dev->Pull(std::span(out));
                  const bool even = std::all_of(out.begin(), out.end(), [&](float v) { return v == out[0]; });
                  double sum = 0;
                  for (float v : out) sum += v;
                  std::lock_guard lk(mu_);
                  heard_.push_back(even ? out[0] : std::numeric_limits<float>::quiet_NaN());
                  sum_ += sum;
              }
          }) {}
    ~PullingDevice() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t Pulls() {
        std::lock_guard lk(mu_);
        return heard_.size();
    }
    // Returns once a pull that began after this call has ended.
    void WaitForAFreshPull() {
        const std::size_t n = Pulls();
        ASSERT_TRUE(waitUntil([&] { return Pulls() >= n + 2; })) << "the device stopped pulling";
    }
    std::vector<float> Heard() {
        std::lock_guard lk(mu_);
        return heard_;
    }
    // Every sample of every pull, added up.
    double Sum() {
        std::lock_guard lk(mu_);
        return sum_;
    }

    template <class Pred>
    static bool waitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + qv::testing::Patience(std::chrono::seconds(10));
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return true;
    }

private:
    std::mutex mu_;
    std::vector<float> heard_;
    double sum_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// While a device thread pulls, another thread changes the master volume
// and pauses and resumes the song. Each change is heard, in the order made,
// and no pull hears a state between two: every pull has one level
// throughout, a level one of the changes set (a volume change seen halfway,
// its exponent without its silence flag, would be another). Under
// ThreadSanitizer a change made outside the lock is reported besides.
TEST(AudioEngine, ChangesFromAnotherThreadGoThroughTheLock) {
    auto e = manualEngine(100);
    auto tracker = NewPositionTracker(std::make_shared<ConstStreamer>(Frame{0.1, 0.1}, 1u << 30), kEngineRate);
    auto ctrl = std::make_shared<PauseControl>(tracker);
    e->WithLock([&] { e->mixer->Add(ctrl); });
    auto level = [](double volume, bool paused) { return paused ? 0.0f : float(0.1 * MasterGain(volume)); };

    PullingDevice device(attachManual(*e));
    std::vector<float> want{level(100, false)};
    device.WaitForAFreshPull();
    // Rounds of: a volume, silence, another volume, pause, resume. Each
    // step changes what is heard.
    double volume = 100;
    for (int round = 0; round < 200; ++round) {
        for (int step = 0; step < 5; ++step) {
            switch (step) {
                case 0:
                case 2: {
                    const double next = 1 + std::fmod(volume * 7 + 13, 99);  // 1..99, never the last one
                    volume = next == volume ? volume / 2 : next;
                    e->SetMasterVolume(volume);
                    want.push_back(level(volume, false));
                    break;
                }
                case 1:
                    e->SetMasterVolume(0);
                    want.push_back(0.0f);
                    break;
                case 3:
                case 4:
                    e->WithLock([&] { ctrl->paused = step == 3; });
                    want.push_back(level(volume, step == 3));
                    break;
            }
            (void)tracker->CurrentMs();  // read without the lock, as the game does
            device.WaitForAFreshPull();
        }
    }
    device.Stop();

    std::vector<float> heard = device.Heard();
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_FALSE(std::isnan(heard[i])) << "pull " << i << " is torn";
    heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
    ASSERT_EQ(std::adjacent_find(want.begin(), want.end()), want.end()) << "two steps in a row sound the same";
    EXPECT_EQ(heard, want);
}

// Sounds started from another thread while the device pulls, through the
// queue or (when it is full) under the lock, are each heard once and whole.
TEST(AudioEngine, SoundsStartedWhileTheDevicePullsAreEachHeardOnce) {
    auto e = manualEngine(100);
    auto hit = std::make_shared<SampleBuffer>(Format{44100, 2, 4});  // kept as floats: 0.25 exactly
    hit->Append(std::vector<Frame>(64, Frame{0.25, 0.25}));
    PullingDevice device(attachManual(*e));
    constexpr int kHits = 2000;
    for (int i = 0; i < kHits; ++i) PlayBuffer(hit, 0.5);
    ASSERT_TRUE(PullingDevice::waitUntil([&] { return e->WithLock([&] { return e->mixer->Len(); }) == 0; }))
        << "sounds left in the mixer";
    device.Stop();
    const double each = 64 * 2 * 0.25 * 0.5 * MasterGain(100);
    EXPECT_NEAR(device.Sum() / each, double(kHits), 0.01);
}

}  // namespace
}  // namespace qv::audio

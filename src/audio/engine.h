#pragma once
// The process-wide audio engine: a mixer behind a master volume, pulled by a
// device backend on its own thread. New sounds reach the device thread
// through a lock-free queue (Add); everything else that changes the mixer or
// a streamer inside it from another thread does so under the backend lock
// (AudioEngine::Lock/Unlock, WithLock), and only briefly: the device thread
// waits for that lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/mixer.h"
#include "audio/streamer.h"
#include "audio/tracker.h"
#include "core/error.h"

namespace qv::audio {

inline constexpr int kEngineRate = 44100;
inline constexpr int kPeriodFrames = 128;
inline constexpr int kFallbackPeriodFrames = 256;
// Periods the device keeps queued: what a pull renders is heard this many
// periods later.
inline constexpr int kDevicePeriods = 2;
// The silent output's pretend buffer: at least this much, so that a thread
// woken late by the scheduler does not hold the song clock.
inline constexpr Duration kSilentBuffer = std::chrono::milliseconds(20);
inline constexpr double kMasterBase = 1.05;

// The exponent of the master volume node for a MasterVolume setting in
// percent (clamped to 0..100): 58.3 v - 61.7 with v = percent / 100, i.e. a
// gain of about 0.05 at 0 %, 0.2 at 50 % and 0.85 at 100 %.
double MasterVolumeExponent(double masterVolumePercent);
// The gain that exponent gives, except that 0 % (or less) is silence.
double MasterGain(double masterVolumePercent);
bool MasterSilent(double masterVolumePercent);

// Pulls master in real time on the calling thread until stop, discarding
// the sound (under mu, period frames at a time): the silent output's loop,
// and what the sound server's output falls back to when the server goes away.
void KeepTimeSilently(std::stop_token stop, std::mutex& mu, const StreamerPtr& master, std::vector<Frame>& tmp,
                      std::vector<float>& out, int rate, int period);

class Backend {
public:
    virtual ~Backend() = default;
    virtual Result<> Close() = 0;
    // Opens the output at sampleRate with a period of bufferFrames frames,
    // pulling master from then on.
    virtual Result<> Init(int sampleRate, int bufferFrames, StreamerPtr master) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Frames per pull once open, 0 when not open.
    virtual int PeriodFrames() const = 0;
    // What the output says of itself, for the metrics overlay and the log.
    virtual std::string Name() const = 0;
    // From a pull until its first frame is heard: measured where the output
    // can tell, else what its buffer implies. Zero when not open.
    virtual Duration OutputLatency() const { return Duration::zero(); }
    // Underflows the output reported (outputs that cannot tell say 0).
    virtual std::uint64_t Underflows() const { return 0; }
};

// Fills out (frames interleaved left/right floats) from master: the frames
// master gives, then zeros. tmp is reused and grows only when a pull is
// larger than any before. Both backends render through this.
// rc (may be null) says when the pull happens, for the song clock.
void RenderMaster(Streamer* master, std::vector<Frame>& tmp, float* out, std::size_t frames,
                  const RenderClock* rc = nullptr);

// Used when no playback device opens: pulls the master on its own thread in
// real time and discards the sound, so songs still advance, the song clock
// runs and finished sounds leave the mixer.
class SilentBackend final : public Backend {
public:
    SilentBackend();
    ~SilentBackend() override;
    Result<> Close() override;
    Result<> Init(int sampleRate, int bufferFrames, StreamerPtr master) override;
    void Lock() override { mu_.lock(); }
    void Unlock() override { mu_.unlock(); }
    int PeriodFrames() const override { return period_; }
    std::string Name() const override { return "silent"; }
    Duration OutputLatency() const override;

private:

    std::mutex mu_;
    StreamerPtr master_;
    std::vector<Frame> tmp_;
    std::vector<float> out_;
    int rate_ = 0;
    int period_ = 0;
    std::jthread thread_;
};

// A backend pulled by hand: tests and the headless simulator call Pull
// instead of a device thread. minPeriodFrames makes Init refuse smaller
// periods, like a device that will not run that fast.
class ManualBackend final : public Backend {
public:
    explicit ManualBackend(int minPeriodFrames = 0) : minPeriod_(minPeriodFrames) {}
    Result<> Close() override;
    Result<> Init(int sampleRate, int bufferFrames, StreamerPtr master) override;
    void Lock() override { mu_.lock(); }
    void Unlock() override { mu_.unlock(); }
    int PeriodFrames() const override { return open_ ? period_ : 0; }
    std::string Name() const override { return "manual"; }

    // One device pull of out.size() / 2 frames (zeros when not open). With
    // a render clock the trackers in the chain publish it as a device's pull.
    void Pull(std::span<float> out, const RenderClock* rc = nullptr);
    std::vector<float> Pull(std::size_t frames);
    int SampleRate() const { return rate_; }

private:
    int minPeriod_;
    int period_ = 0;
    int rate_ = 0;
    bool open_ = false;
    std::mutex mu_;
    StreamerPtr master_;
    std::vector<Frame> tmp_;
};

class AudioEngine {
public:
    std::shared_ptr<Mixer> mixer;
    std::shared_ptr<VolumeEffect> volume;
    std::unique_ptr<Backend> sink;

    Result<> Close();
    void Lock();
    void Unlock();
    template <class F>
    decltype(auto) WithLock(F&& f) {
        struct Guard {
            AudioEngine* e;
            ~Guard() { e->Unlock(); }
        };
        Lock();
        Guard g{this};
        return std::forward<F>(f)();
    }

    // Starts s at the device's next pull (no lock taken while the device
    // runs); streamers that ended are released here.
    void Add(StreamerPtr s);
    // Detaches s from the mixer under the backend lock.
    bool Remove(const Streamer* s);
    // Applies the master gain rule under the backend lock.
    void SetMasterVolume(double masterVolumePercent);

    // The output in use, for the metrics overlay.
    struct OutputInfo {
        std::string name;         // "PulseAudio (…)", "SDL (alsa)", "silent"; empty without a sink
        Duration latency{};       // from a pull until it is heard
        std::uint64_t underflows = 0;
    };
    OutputInfo Output() const;
};

using EnginePtr = std::shared_ptr<AudioEngine>;

// The same over a given backend (a ManualBackend in tests and simulation).
// When it opens with neither period, fallback (if given) is opened instead.
EnginePtr NewAudioEngine(double masterVolumePercent, std::unique_ptr<Backend> backend,
                         std::unique_ptr<Backend> fallback = nullptr);
// The same over a list tried in order; when none opens, the engine keeps
// the first (closed).
EnginePtr NewAudioEngine(double masterVolumePercent, std::vector<std::unique_ptr<Backend>> outputs);

// The engine most recently made by NewAudioEngine (or set here); may be null.
EnginePtr CurrentEngine();
void SetCurrentEngine(EnginePtr e);

}  // namespace qv::audio

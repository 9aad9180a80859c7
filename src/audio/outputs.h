#pragma once
// The outputs that play through the machine's sound: SDL's playback device
// and a PulseAudio (or PipeWire pulse) server, and the engine built on the
// first of them that opens. Kept apart from the engine so that code that
// mixes and times sound (the play rules, the game server's replay check)
// links without SDL or a sound server.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"

namespace qv::platform {
class AudioDevice;
class PulseOutput;
}  // namespace qv::platform

namespace qv::audio {

// SDL's default playback device.
class DeviceBackend final : public Backend {
public:
    DeviceBackend();
    ~DeviceBackend() override;
    Result<> Close() override;
    Result<> Init(int sampleRate, int bufferFrames, StreamerPtr master) override;
    void Lock() override { mu.lock(); }
    void Unlock() override { mu.unlock(); }
    int PeriodFrames() const override;
    // The SDL driver in use, empty when not open.
    std::string Driver() const;
    std::string Name() const override { return "SDL (" + Driver() + ")"; }
    Duration OutputLatency() const override { return latency_.load(std::memory_order_relaxed); }

private:
    void callback(float* out, int frames);

    std::unique_ptr<platform::AudioDevice> dev;
    // Set once the device is open, while its callback may already run.
    std::atomic<Duration> latency_{Duration::zero()};
    std::mutex mu;
    StreamerPtr master;
    std::vector<Frame> tmp;
};

// Plays through a PulseAudio server (or PipeWire's pulse server): a period
// of 128 frames into a target buffer of two periods that grows only after
// an underflow. The song clock follows the server's playback position. A
// watch thread logs underflows (a line per minute that has any) and, should
// the server go away, keeps pulling the master silently so that time runs on.
class PulseBackend final : public Backend {
public:
    // server: empty for the default server. connectTimeout: how long to
    // wait for a server that takes the connection and does not answer
    // (zero: the output's own time-out).
    explicit PulseBackend(std::string server = {}, std::chrono::milliseconds connectTimeout = {});
    ~PulseBackend() override;
    Result<> Close() override;
    Result<> Init(int sampleRate, int bufferFrames, StreamerPtr master) override;
    void Lock() override { mu_.lock(); }
    void Unlock() override { mu_.unlock(); }
    int PeriodFrames() const override;
    std::string Name() const override;
    Duration OutputLatency() const override;
    std::uint64_t Underflows() const override;
    // The target buffer in frames now, 0 when not open.
    int TargetFrames() const;

private:
    void render(float* out, int frames, TimePoint at, Duration latency);
    void watch(std::stop_token stop);

    std::string server_;
    std::chrono::milliseconds connectTimeout_;
    std::string unreachable_;  // why the server could not be reached, once it could not
    std::unique_ptr<platform::PulseOutput> out_;
    std::mutex mu_;
    StreamerPtr master_;
    std::vector<Frame> tmp_;
    int rate_ = 0;
    int period_ = 0;
    std::jthread watch_;
};

// Builds the engine on the first output that opens (128-frame period, else
// 256) and makes the engine current. The order: a PulseAudio or PipeWire
// server, then SDL's device, then the silent output, which keeps time.
// QUORVEL_AUDIO=pulse|sdl|silent picks one (the silent output remains the
// fallback); SDL_AUDIODRIVER naming a driver other than pulseaudio or
// pipewire skips the sound server. Never fails.
EnginePtr NewAudioEngine(double masterVolumePercent);
// The outputs NewAudioEngine tries, in order, for these two variables'
// values (null: unset).
std::vector<std::string> OutputOrder(const char* quorvelAudio, const char* sdlAudioDriver);

}  // namespace qv::audio

/*
 * Implements the backends that feed real output and the choice of outputs to try. DeviceBackend
 * renders the master chain inside the platform device's callback. PulseBackend renders it inside
 * the sound server output's write callback. Each renders under a mutex held for the whole pull.
 * PulseBackend also runs a watch thread that logs the output's state, and if the server fails, it
 * keeps pulling the master silently under that same mutex. OutputOrder turns two environment
 * settings into the list of names NewAudioEngine builds and tries in order.
 */
#include "audio/outputs.h"

#include <condition_variable>
#include <cstdlib>

#include "core/log.h"
#include "platform/audio_device.h"
#include "platform/pulse_output.h"

namespace qv::audio {

// --- DeviceBackend ---

DeviceBackend::DeviceBackend() = default;

DeviceBackend::~DeviceBackend() { (void)Close(); }

Result<> DeviceBackend::Init(int sampleRate, int bufferFrames, StreamerPtr m) {
    {
        // Master and scratch are set before the device opens, since its callback may run as soon
        // as it does.
        std::lock_guard lk(mu);
        master = std::move(m);
        // At least one frame even for a zero or negative period; RenderMaster grows it if a pull
        // is larger.
        tmp.assign(static_cast<std::size_t>(std::max(bufferFrames, 1)), Frame{});
    }
    auto d = platform::AudioDevice::Open(sampleRate, bufferFrames, [this](float* out, int f) { callback(out, f); });
    if (!d) return Fail(d.error());
    dev = std::move(*d);
    // Device frames times two periods over its rate, e.g. 256 frames at 44100 Hz gives 512 / 44100
    // ≈ 11.6 ms. It is atomic so the callback can read it without the mutex.
    latency_.store(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
                       double(dev->Frames()) * kDevicePeriods / double(std::max(1, dev->SampleRate())))),
                   std::memory_order_relaxed);
    return {};
}

void DeviceBackend::callback(float* out, int frames) {
    // A zero or negative request renders nothing and takes no lock.
    if (frames <= 0) return;
    // What this pull renders is heard after the buffer ahead of it: the
    // device's periods (two of our period) at its rate.
    RenderClock rc{std::chrono::steady_clock::now(), latency_.load(std::memory_order_relaxed)};
    std::lock_guard lk(mu);
    RenderMaster(master.get(), tmp, out, static_cast<std::size_t>(frames), &rc);
}

Result<> DeviceBackend::Close() {
    // Never under mu: closing waits for a running callback, which takes mu.
    if (dev) {
        dev->Close();
        dev.reset();
    }
    return {};
}

int DeviceBackend::PeriodFrames() const { return dev ? dev->Frames() : 0; }

std::string DeviceBackend::Driver() const { return dev ? dev->Driver() : std::string(); }

// --- PulseBackend ---

PulseBackend::PulseBackend(std::string server, std::chrono::milliseconds connectTimeout)
    : server_(std::move(server)), connectTimeout_(connectTimeout) {}

PulseBackend::~PulseBackend() { (void)Close(); }

Result<> PulseBackend::Init(int sampleRate, int bufferFrames, StreamerPtr master) {
    if (sampleRate <= 0 || bufferFrames <= 0) return Fail("pulse output: invalid format");
    // A server that did not answer will not for another period size either.
    if (!unreachable_.empty()) return Fail("{}", unreachable_);
    (void)Close();
    {
        std::lock_guard lk(mu_);
        master_ = std::move(master);
        tmp_.assign(static_cast<std::size_t>(bufferFrames), Frame{});
        rate_ = sampleRate;
        period_ = bufferFrames;
    }
    platform::PulseOutput::Options o;
    o.sampleRate = sampleRate;
    o.periodFrames = bufferFrames;
    // Two periods ahead of the speaker, e.g. 256 frames for a period of 128.
    o.targetFrames = kDevicePeriods * bufferFrames;
    o.server = server_;
    // A zero or negative timeout keeps the Options default.
    if (connectTimeout_.count() > 0) o.connectTimeout = connectTimeout_;
    auto out = platform::PulseOutput::Open(
        o, [this](float* buf, int frames, TimePoint at, Duration latency) { render(buf, frames, at, latency); });
    if (!out) {
        // Only a "cannot connect" failure is remembered, so the retry with the fallback period
        // fails at once instead of waiting out another connection timeout. Other failures may
        // still succeed at another period.
        if (out.error().what().find("cannot connect") != std::string::npos) unreachable_ = out.error().what();
        return Fail(out.error());
    }
    out_ = std::move(*out);
    Logf("[audio] sound server {}: {} frames a period, {} frames ahead of the speaker", out_->ServerName(),
         out_->PeriodFrames(), out_->TargetFrames());
    watch_ = std::jthread([this](std::stop_token st) { watch(st); });
    return {};
}

void PulseBackend::render(float* out, int frames, TimePoint at, Duration latency) {
    // The time and latency come from the server output for this write, not from a figure derived
    // from the buffer.
    RenderClock rc{at, latency, true};
    std::lock_guard lk(mu_);
    RenderMaster(master_.get(), tmp_, out, static_cast<std::size_t>(frames), &rc);
}

void PulseBackend::watch(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    // True only when the whole interval passed without a stop request; the predicate is always
    // false, so only a stop or the timeout ends the wait.
    auto sleepFor = [&](Duration d) { return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested(); };
    std::uint64_t minuteStart = out_->Underflows();
    int target = out_->TargetFrames();
    auto minuteEnds = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool priorityTold = false;
    while (sleepFor(std::chrono::milliseconds(250))) {
        // Told once, the first time the output knows its priority.
        if (const auto p = out_->ThreadPriority(); !priorityTold && p != platform::PulseOutput::Priority::Unknown) {
            priorityTold = true;
            if (p == platform::PulseOutput::Priority::Normal)
                Logf("[audio] the output thread runs at normal priority (real time not allowed here)");
        }
        if (out_->Failed()) {
            Logf("[audio] the sound server went away: no sound from now on, the song clock keeps time");
            std::vector<float> out;
            // Runs until Close requests a stop, using the master, rate and period Init stored. It
            // takes mu_, so the backend lock still guards the chain.
            KeepTimeSilently(stop, mu_, master_, tmp_, out, rate_, period_);
            return;
        }
        if (const int t = out_->TargetFrames(); t != target) {
            target = t;
            Logf("[audio] underflow: the output buffer grows to {} frames ({:.1f} ms)", t, 1000.0 * t / rate_);
        }
        // The deadline moves by exactly a minute, so reports stay on a one-minute grid and each
        // counts only that minute's new underflows.
        if (std::chrono::steady_clock::now() >= minuteEnds) {
            minuteEnds += std::chrono::minutes(1);
            const std::uint64_t u = out_->Underflows();
            if (u != minuteStart) Logf("[audio] {} underflows in the last minute ({} in all)", u - minuteStart, u);
            minuteStart = u;
        }
    }
}

Result<> PulseBackend::Close() {
    // The watch thread first: it may be pulling in the server's stead.
    if (watch_.joinable()) {
        watch_.request_stop();
        watch_.join();
    }
    // Never under mu_: closing waits for a running write, which takes mu_.
    if (out_) {
        Logf("[audio] sound server output closed: {} underflows in all", out_->Underflows());
        out_->Close();
        out_.reset();
    }
    return {};
}

int PulseBackend::PeriodFrames() const { return out_ ? out_->PeriodFrames() : 0; }

int PulseBackend::TargetFrames() const { return out_ ? out_->TargetFrames() : 0; }

std::string PulseBackend::Name() const {
    if (!out_) return "PulseAudio";
    if (out_->Failed()) return "PulseAudio (gone, silent)";
    return "PulseAudio (" + out_->ServerName() + ")";
}

std::uint64_t PulseBackend::Underflows() const { return out_ ? out_->Underflows() : 0; }
Duration PulseBackend::OutputLatency() const { return out_ ? out_->Latency() : Duration::zero(); }

// For example, QUORVEL_AUDIO "pulse" gives pulse then silent. With it unset and SDL_AUDIODRIVER
// "alsa", it gives sdl then silent. With both unset, it gives pulse, sdl, silent. Every list ends
// with silent.
std::vector<std::string> OutputOrder(const char* quorvelAudio, const char* sdlAudioDriver) {
    const std::string pick = quorvelAudio ? quorvelAudio : "";
    if (pick == "pulse") return {"pulse", "silent"};
    if (pick == "sdl") return {"sdl", "silent"};
    if (pick == "silent") return {"silent"};
    // A player who names another SDL driver asked for that path.
    const std::string sdl = sdlAudioDriver ? sdlAudioDriver : "";
    if (!sdl.empty() && sdl != "pulseaudio" && sdl != "pulse" && sdl != "pipewire") return {"sdl", "silent"};
    return {"pulse", "sdl", "silent"};
}

EnginePtr NewAudioEngine(double masterVolumePercent) {
    std::vector<std::unique_ptr<Backend>> outputs;
    for (const auto& name : OutputOrder(std::getenv("QUORVEL_AUDIO"), std::getenv("SDL_AUDIODRIVER"))) {
        // Any other name, which from OutputOrder can only be "silent", becomes a SilentBackend.
        if (name == "pulse") outputs.push_back(std::make_unique<PulseBackend>());
        else if (name == "sdl") outputs.push_back(std::make_unique<DeviceBackend>());
        else outputs.push_back(std::make_unique<SilentBackend>());
    }
    return NewAudioEngine(masterVolumePercent, std::move(outputs));
}

}  // namespace qv::audio

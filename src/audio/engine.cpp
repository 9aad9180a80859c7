#include "audio/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>

#include "core/log.h"
#include "platform/audio_device.h"
#include "platform/pulse_output.h"

namespace qv::audio {

double MasterVolumeExponent(double masterVolumePercent) {
    double v = masterVolumePercent / 100.0;
    if (!(v >= 0.0)) v = 0.0;  // also NaN
    if (v > 1.0) v = 1.0;
    return 58.3 * v - 60.0 - 1.7;
}

bool MasterSilent(double masterVolumePercent) { return !(masterVolumePercent > 0.0); }

double MasterGain(double masterVolumePercent) {
    if (MasterSilent(masterVolumePercent)) return 0.0;
    return std::pow(kMasterBase, MasterVolumeExponent(masterVolumePercent));
}

void RenderMaster(Streamer* master, std::vector<Frame>& tmp, float* out, std::size_t frames,
                  const RenderClock* rc) {
    if (frames == 0) return;
    if (tmp.size() < frames) tmp.resize(frames);
    std::size_t n = 0;
    SetRenderClock(rc);
    if (master) n = std::min(master->Stream(std::span<Frame>(tmp.data(), frames)).n, frames);
    SetRenderClock(nullptr);
    for (std::size_t j = 0; j < n; ++j) {
        out[2 * j] = static_cast<float>(tmp[j][0]);
        out[2 * j + 1] = static_cast<float>(tmp[j][1]);
    }
    std::fill(out + 2 * n, out + 2 * frames, 0.0f);
}

namespace {

// Pulls master in real time and discards the sound: each period is played
// at its slot on the steady clock, however late the thread wakes for it,
// behind a buffer like a device's. Nothing is heard, so the output keeps
// time by its own schedule; the buffer is what lets the song clock run on
// smoothly through a late wake.
void keepTimeSilently(std::stop_token stop, std::mutex& mu, const StreamerPtr& master, std::vector<Frame>& tmp,
                      std::vector<float>& out, int rate, int period) {
    using clock = std::chrono::steady_clock;
    const auto periodDur =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(double(period) / rate));
    const Duration buffer = std::max<Duration>(kDevicePeriods * periodDur, kSilentBuffer);
    {
        std::lock_guard lk(mu);
        tmp.resize(std::max<std::size_t>(tmp.size(), std::size_t(period)));
    }
    out.resize(std::max<std::size_t>(out.size(), 2 * std::size_t(period)));
    auto next = clock::now();
    while (!stop.stop_requested()) {
        {
            RenderClock rc{next, buffer};
            std::lock_guard lk(mu);
            RenderMaster(master.get(), tmp, out.data(), std::size_t(period), &rc);
        }
        next += periodDur;
        const auto now = clock::now();
        // After a stall (a suspended machine), carry on from now rather than
        // racing through the missed time.
        if (now - next > std::chrono::seconds(1)) next = now;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

// --- DeviceBackend ---

DeviceBackend::DeviceBackend() = default;

DeviceBackend::~DeviceBackend() { (void)Close(); }

Result<> DeviceBackend::Init(int sampleRate, int bufferFrames, StreamerPtr m) {
    {
        std::lock_guard lk(mu);
        master = std::move(m);
        tmp.assign(static_cast<std::size_t>(std::max(bufferFrames, 1)), Frame{});
    }
    auto d = platform::AudioDevice::Open(sampleRate, bufferFrames, [this](float* out, int f) { callback(out, f); });
    if (!d) return Fail(d.error());
    dev = std::move(*d);
    latency_.store(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
                       double(dev->Frames()) * kDevicePeriods / double(std::max(1, dev->SampleRate())))),
                   std::memory_order_relaxed);
    return {};
}

void DeviceBackend::callback(float* out, int frames) {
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

// --- SilentBackend ---

SilentBackend::SilentBackend() = default;

SilentBackend::~SilentBackend() { (void)Close(); }

Result<> SilentBackend::Init(int sampleRate, int bufferFrames, StreamerPtr master) {
    if (sampleRate <= 0 || bufferFrames <= 0) return Fail("silent output: invalid format");
    (void)Close();
    {
        std::lock_guard lk(mu_);
        master_ = std::move(master);
        tmp_.assign(static_cast<std::size_t>(bufferFrames), Frame{});
        out_.assign(2 * static_cast<std::size_t>(bufferFrames), 0.0f);
        rate_ = sampleRate;
        period_ = bufferFrames;
    }
    thread_ = std::jthread([this](std::stop_token st) {
        keepTimeSilently(st, mu_, master_, tmp_, out_, rate_, period_);
    });
    return {};
}

Duration SilentBackend::OutputLatency() const {
    if (period_ <= 0 || rate_ <= 0) return Duration::zero();
    return std::max<Duration>(kDevicePeriods * Ms(1000.0 * period_ / rate_), kSilentBuffer);
}

Result<> SilentBackend::Close() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    std::lock_guard lk(mu_);
    period_ = 0;
    return {};
}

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
    o.targetFrames = kDevicePeriods * bufferFrames;
    o.server = server_;
    if (connectTimeout_.count() > 0) o.connectTimeout = connectTimeout_;
    auto out = platform::PulseOutput::Open(
        o, [this](float* buf, int frames, TimePoint at, Duration latency) { render(buf, frames, at, latency); });
    if (!out) {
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
    RenderClock rc{at, latency, true};
    std::lock_guard lk(mu_);
    RenderMaster(master_.get(), tmp_, out, static_cast<std::size_t>(frames), &rc);
}

void PulseBackend::watch(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    auto sleepFor = [&](Duration d) { return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested(); };
    std::uint64_t minuteStart = out_->Underflows();
    int target = out_->TargetFrames();
    auto minuteEnds = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool priorityTold = false;
    while (sleepFor(std::chrono::milliseconds(250))) {
        if (const auto p = out_->ThreadPriority(); !priorityTold && p != platform::PulseOutput::Priority::Unknown) {
            priorityTold = true;
            if (p == platform::PulseOutput::Priority::Normal)
                Logf("[audio] the output thread runs at normal priority (real time not allowed here)");
        }
        if (out_->Failed()) {
            Logf("[audio] the sound server went away: no sound from now on, the song clock keeps time");
            std::vector<float> out;
            keepTimeSilently(stop, mu_, master_, tmp_, out, rate_, period_);
            return;
        }
        if (const int t = out_->TargetFrames(); t != target) {
            target = t;
            Logf("[audio] underflow: the output buffer grows to {} frames ({:.1f} ms)", t, 1000.0 * t / rate_);
        }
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

Duration PulseBackend::OutputLatency() const { return out_ ? out_->Latency() : Duration::zero(); }

std::uint64_t PulseBackend::Underflows() const { return out_ ? out_->Underflows() : 0; }

// --- ManualBackend ---

Result<> ManualBackend::Init(int sampleRate, int bufferFrames, StreamerPtr master) {
    if (sampleRate <= 0 || bufferFrames <= 0) return Fail("manual backend: invalid format");
    if (bufferFrames < minPeriod_) {
        return Fail("manual backend: period of {} frames refused (minimum {})", bufferFrames, minPeriod_);
    }
    std::lock_guard lk(mu_);
    master_ = std::move(master);
    tmp_.assign(static_cast<std::size_t>(bufferFrames), Frame{});
    rate_ = sampleRate;
    period_ = bufferFrames;
    open_ = true;
    return {};
}

Result<> ManualBackend::Close() {
    std::lock_guard lk(mu_);
    open_ = false;
    master_.reset();
    return {};
}

void ManualBackend::Pull(std::span<float> out, const RenderClock* rc) {
    const std::size_t frames = out.size() / 2;
    std::lock_guard lk(mu_);
    if (!open_) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    RenderMaster(master_.get(), tmp_, out.data(), frames, rc);
}

std::vector<float> ManualBackend::Pull(std::size_t frames) {
    std::vector<float> out(frames * 2);
    Pull(std::span<float>(out));
    return out;
}

// --- AudioEngine ---

Result<> AudioEngine::Close() {
    if (sink) return sink->Close();
    return {};
}

void AudioEngine::Lock() {
    if (sink) sink->Lock();
}

void AudioEngine::Unlock() {
    if (sink) sink->Unlock();
}

void AudioEngine::Add(StreamerPtr s) {
    if (!mixer || !s) return;
    // Sounds that ended are released here, on the adding thread.
    mixer->CollectEnded();
    // The device thread takes it in at its next pull, without a lock.
    if (mixer->TryPost(s)) return;
    // Nothing is pulling (no device, or it stalled): add directly.
    WithLock([&] { mixer->Add(std::move(s)); });
}

bool AudioEngine::Remove(const Streamer* s) {
    if (!mixer || !s) return false;
    return WithLock([&] { return mixer->Remove(s); });
}

void AudioEngine::SetMasterVolume(double masterVolumePercent) {
    if (!volume) return;
    const double e = MasterVolumeExponent(masterVolumePercent);
    const bool silent = MasterSilent(masterVolumePercent);
    WithLock([&] {
        volume->volume = e;
        volume->silent = silent;
    });
}

AudioEngine::OutputInfo AudioEngine::Output() const {
    OutputInfo o;
    if (!sink) return o;
    o.name = sink->Name();
    o.latency = sink->OutputLatency();
    o.underflows = sink->Underflows();
    return o;
}

namespace {

std::mutex gCurrentMu;
EnginePtr gCurrent;

}  // namespace

EnginePtr CurrentEngine() {
    std::lock_guard lk(gCurrentMu);
    return gCurrent;
}

void SetCurrentEngine(EnginePtr e) {
    std::lock_guard lk(gCurrentMu);
    gCurrent = std::move(e);
}

EnginePtr NewAudioEngine(double masterVolumePercent, std::vector<std::unique_ptr<Backend>> outputs) {
    auto e = std::make_shared<AudioEngine>();
    e->mixer = std::make_shared<Mixer>();
    e->volume = std::make_shared<VolumeEffect>(e->mixer, kMasterBase, MasterVolumeExponent(masterVolumePercent),
                                               MasterSilent(masterVolumePercent));
    std::unique_ptr<Backend> chosen;
    for (std::size_t i = 0; i < outputs.size() && !chosen; ++i) {
        auto& b = outputs[i];
        if (!b) continue;
        auto r = b->Init(kEngineRate, kPeriodFrames, e->volume);
        if (!r) r = b->Init(kEngineRate, kFallbackPeriodFrames, e->volume);
        if (r) {
            chosen = std::move(b);
            break;
        }
        // Without a puller the song clock would stand still and sounds
        // would pile up in the mixer, so the next output (the silent one
        // last) is tried.
        Logf("[audio] {} does not open: {}", b->Name(), r.error().what());
        (void)b->Close();
    }
    if (!chosen && !outputs.empty()) {
        Logf("[audio] no output opens, sound is off");
        chosen = std::move(outputs.front());
    }
    if (chosen && chosen->PeriodFrames() > 0) Logf("[audio] output: {}", chosen->Name());
    e->sink = std::move(chosen);
    // Published only once complete: another thread's PlayEffect must find
    // the backend lock in place.
    SetCurrentEngine(e);
    return e;
}

EnginePtr NewAudioEngine(double masterVolumePercent, std::unique_ptr<Backend> backend,
                         std::unique_ptr<Backend> fallback) {
    std::vector<std::unique_ptr<Backend>> outputs;
    outputs.push_back(std::move(backend));
    if (fallback) outputs.push_back(std::move(fallback));
    return NewAudioEngine(masterVolumePercent, std::move(outputs));
}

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
        if (name == "pulse") outputs.push_back(std::make_unique<PulseBackend>());
        else if (name == "sdl") outputs.push_back(std::make_unique<DeviceBackend>());
        else outputs.push_back(std::make_unique<SilentBackend>());
    }
    return NewAudioEngine(masterVolumePercent, std::move(outputs));
}

}  // namespace qv::audio

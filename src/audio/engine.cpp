#include "audio/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/log.h"
#include "platform/audio_device.h"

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
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
    return {};
}

void SilentBackend::run(std::stop_token stop) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(double(period_) / rate_));
    // Nothing is heard, so the output keeps time by its own schedule: each
    // period is played at its slot on the steady clock, however late the
    // thread wakes for it, behind a buffer like a device's. The buffer is
    // what lets the song clock run on smoothly through a late wake.
    const Duration buffer = std::max<Duration>(kDevicePeriods * period, kSilentBuffer);
    auto next = clock::now();
    while (!stop.stop_requested()) {
        {
            RenderClock rc{next, buffer};
            std::lock_guard lk(mu_);
            RenderMaster(master_.get(), tmp_, out_.data(), tmp_.size(), &rc);
        }
        next += period;
        const auto now = clock::now();
        // After a stall (a suspended machine), carry on from now rather than
        // racing through the missed time.
        if (now - next > std::chrono::seconds(1)) next = now;
        std::this_thread::sleep_until(next);
    }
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

EnginePtr NewAudioEngine(double masterVolumePercent, std::unique_ptr<Backend> backend,
                         std::unique_ptr<Backend> fallback) {
    auto e = std::make_shared<AudioEngine>();
    e->mixer = std::make_shared<Mixer>();
    e->volume = std::make_shared<VolumeEffect>(e->mixer, kMasterBase, MasterVolumeExponent(masterVolumePercent),
                                               MasterSilent(masterVolumePercent));
    if (backend) {
        auto r = backend->Init(kEngineRate, kPeriodFrames, e->volume);
        if (!r) r = backend->Init(kEngineRate, kFallbackPeriodFrames, e->volume);
        if (!r) {
            Logf("[audio] no output device, sound is off: {}", r.error().what());
            // Without a puller the song clock would stand still and sounds
            // would pile up in the mixer; a silent output keeps time instead.
            if (fallback && fallback->Init(kEngineRate, kFallbackPeriodFrames, e->volume)) {
                (void)backend->Close();
                backend = std::move(fallback);
            }
        }
    }
    e->sink = std::move(backend);
    // Published only once complete: another thread's PlayEffect must find
    // the backend lock in place.
    SetCurrentEngine(e);
    return e;
}

EnginePtr NewAudioEngine(double masterVolumePercent) {
    return NewAudioEngine(masterVolumePercent, std::make_unique<DeviceBackend>(), std::make_unique<SilentBackend>());
}

}  // namespace qv::audio

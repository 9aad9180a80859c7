#include "audio/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>

#include "core/log.h"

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

// Pulls master in real time and discards the sound: each period is played
// at its slot on the steady clock, however late the thread wakes for it,
// behind a buffer like a device's. Nothing is heard, so the output keeps
// time by its own schedule; the buffer is what lets the song clock run on
// smoothly through a late wake.
void KeepTimeSilently(std::stop_token stop, std::mutex& mu, const StreamerPtr& master, std::vector<Frame>& tmp,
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
        KeepTimeSilently(st, mu_, master_, tmp_, out_, rate_, period_);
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


}  // namespace qv::audio

#include "audio/tracker.h"

namespace qv::audio {

std::shared_ptr<PositionTracker> NewPositionTracker(StreamerPtr streamer, int sampleRate) {
    return std::make_shared<PositionTracker>(std::move(streamer), sampleRate);
}

StreamResult PositionTracker::Stream(std::span<Frame> out) {
    if (!streamer) return {0, false};
    StreamResult r = streamer->Stream(out);
    samplesOut.fetch_add(static_cast<std::int64_t>(r.n), std::memory_order_acq_rel);
    return r;
}

std::int64_t PositionTracker::CurrentMs() const {
    const std::int64_t drift = driftAdjust.load(std::memory_order_acquire);
    if (sampleRate == 0) return drift;
    return samplesOut.load(std::memory_order_acquire) * 1000 / sampleRate + drift;
}

double PositionTracker::CurrentSeconds() const { return static_cast<double>(CurrentMs()) / 1000.0; }

void PositionTracker::ForceMs(std::int64_t ms) {
    if (sampleRate == 0) {
        driftAdjust.store(ms, std::memory_order_release);
        return;
    }
    driftAdjust.store(ms - samplesOut.load(std::memory_order_acquire) * 1000 / sampleRate,
                      std::memory_order_release);
}

void PositionTracker::Reset() {
    samplesOut.store(0, std::memory_order_release);
    driftAdjust.store(0, std::memory_order_release);
}

}  // namespace qv::audio

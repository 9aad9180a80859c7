#pragma once
// The song clock: counts the frames the mixer actually pulled from the song
// (after conversion to the engine rate, before the pause control), plus a
// correction in milliseconds that resynchronisation sets. The device thread
// writes the count, the game thread the correction; both are atomics, so the
// position can be read at any time without the backend lock.
#include <atomic>
#include <cstdint>

#include "audio/streamer.h"

namespace qv::audio {

class PositionTracker final : public Streamer {
public:
    PositionTracker(StreamerPtr streamer, int sampleRate) : streamer(std::move(streamer)), sampleRate(sampleRate) {}

    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return streamer ? streamer->Err() : nullptr; }

    // frames * 1000 / SampleRate (truncated) + correction; the correction
    // alone when the rate is 0.
    std::int64_t CurrentMs() const;
    double CurrentSeconds() const;
    // CurrentMs returns ms from now on (one atomic store).
    void ForceMs(std::int64_t ms);
    void Reset();

    std::int64_t SamplesOut() const { return samplesOut.load(std::memory_order_acquire); }
    std::int64_t DriftAdjust() const { return driftAdjust.load(std::memory_order_acquire); }

    const StreamerPtr streamer;
    const int sampleRate;

private:
    std::atomic<std::int64_t> samplesOut{0};
    std::atomic<std::int64_t> driftAdjust{0};
};

std::shared_ptr<PositionTracker> NewPositionTracker(StreamerPtr streamer, int sampleRate);

}  // namespace qv::audio

#pragma once
// The song clock: counts the frames the mixer actually pulled from the song
// (after conversion to the engine rate, before the pause control), plus a
// correction that resynchronisation sets.
//
// Every device pull publishes where the song stood and when: (frames before
// this pull, frames in it, the pull's steady time, the output latency). A
// reading at time t interpolates from the last publication on the steady
// clock, at most one pull's worth, and takes off the latency, so it moves
// smoothly to the millisecond and tells what the speaker plays at t rather
// than what the mixer has taken. The device thread writes, any thread reads,
// without the backend lock. A tracker never pulled by a timed device (tests,
// the headless simulator) reads as the plain count.
#include <atomic>
#include <cstdint>

#include "audio/streamer.h"
#include "core/clock.h"

namespace qv::audio {

// When and how a device pull happens; the backend sets it around each pull
// of its master stream (on the pulling thread).
struct RenderClock {
    TimePoint at{};      // steady time of the pull
    Duration latency{};  // from the pull until its first frame is heard
};

// Sets the pull in progress on this thread (null: none) and reads it back.
void SetRenderClock(const RenderClock* rc);
const RenderClock* CurrentRenderClock();

class PositionTracker final : public Streamer {
public:
    PositionTracker(StreamerPtr streamer, int sampleRate) : streamer(std::move(streamer)), sampleRate(sampleRate) {}

    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return streamer ? streamer->Err() : nullptr; }

    // The song position heard at t, in ms: interpolated from the last
    // publication (at most one pull ahead of it), latency taken off, plus
    // the correction. Without a publication: frames * 1000 / rate + the
    // correction.
    double PositionMsAt(TimePoint t) const;
    // PositionMsAt(t) truncated towards minus infinity.
    std::int64_t MsAt(TimePoint t) const;
    // The position now on the steady clock; without a publication the
    // count (frames * 1000 / SampleRate, truncated) + correction, and the
    // correction alone when the rate is 0.
    std::int64_t CurrentMs() const;
    double CurrentSeconds() const;
    // The position reads ms at t from now on (one atomic store).
    void ForceMsAt(std::int64_t ms, TimePoint t);
    // ForceMsAt(ms, now on the steady clock).
    void ForceMs(std::int64_t ms);
    // Back to no frames, no publication, no correction (not while pulled).
    void Reset();
    // Counts ForceMs and Reset calls: readings of one generation come from
    // the device's pace alone.
    std::uint64_t Generation() const { return gen_.load(std::memory_order_acquire); }
    // Whether a timed device pull has been published.
    bool Published() const { return pubSeq_.load(std::memory_order_acquire) != 0; }

    std::int64_t SamplesOut() const { return samplesOut.load(std::memory_order_acquire); }
    // The correction in whole ms.
    std::int64_t DriftAdjust() const { return driftUs_.load(std::memory_order_acquire) / 1000; }

    const StreamerPtr streamer;
    const int sampleRate;

private:
    struct Publication {
        std::int64_t frames = 0;  // song frames before the pull
        std::int64_t span = 0;    // frames the pull took
        TimePoint at{};
        Duration latency{};
    };
    bool readPublication(Publication& p) const;
    double undriftedMsAt(TimePoint t) const;

    std::atomic<std::int64_t> samplesOut{0};
    std::atomic<std::int64_t> driftUs_{0};  // correction, microseconds
    std::atomic<std::uint64_t> gen_{0};
    // Sequence-locked publication: odd while the device thread writes.
    std::atomic<std::uint64_t> pubSeq_{0};
    std::atomic<std::int64_t> pubFrames_{0}, pubSpan_{0}, pubAtNs_{0}, pubLatencyNs_{0};
};

std::shared_ptr<PositionTracker> NewPositionTracker(StreamerPtr streamer, int sampleRate);

}  // namespace qv::audio

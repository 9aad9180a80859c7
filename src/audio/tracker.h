#pragma once
// The song clock: counts the frames the mixer actually pulled from the song
// (after conversion to the engine rate, before the pause control), plus a
// correction that resynchronisation sets.
//
// Every device pull tells where the song stood and when: frames before the
// pull, the pull's steady time, the output latency. Each pull thus gives a
// line "song position = steady time + offset". An output that measures its
// latency gives exact lines. Otherwise the device plays on at its
// own steady pace while the thread that feeds it is woken a little late now
// and then (scheduler jitter), and a late pull gives a line that is low by
// exactly its lateness. So the published line is the highest of the pulls
// of the last quarter second: a reading follows the steady clock at full
// rate through late pulls instead of holding and jumping. It never runs
// beyond the frames delivered (the song stops there when pulls stop: a
// pause, a stall). A long gap between pulls (a pause, a stall) starts the
// line afresh. When a new line lies below the one before (the output
// stalled, or its report corrected it), the position holds where the old
// line had it until the new one catches up: a reading never goes back. The device thread writes, any thread reads, without the
// backend lock. A tracker never pulled by a timed device (tests, the
// headless simulator) reads as the plain count.
#include <atomic>
#include <cstdint>
#include <limits>

#include "audio/streamer.h"
#include "core/clock.h"

namespace qv::audio {

// When and how a device pull happens; the backend sets it around each pull
// of its master stream (on the pulling thread).
struct RenderClock {
    TimePoint at{};      // steady time of the pull
    Duration latency{};  // from the pull until its first frame is heard
    // The latency was measured at this pull (the output knows where its
    // speaker is), so a late pull tells the truth and each pull's line is
    // taken as it is; otherwise it is what the buffer implies, and the
    // highest line of the last quarter second stands.
    bool measured = false;
};

// Sets the pull in progress on this thread (null: none) and reads it back.
void SetRenderClock(const RenderClock* rc);
const RenderClock* CurrentRenderClock();

class PositionTracker final : public Streamer {
public:
    PositionTracker(StreamerPtr streamer, int sampleRate) : streamer(std::move(streamer)), sampleRate(sampleRate) {}

    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return streamer ? streamer->Err() : nullptr; }

    // The song position heard at t, in ms: on the published line, no
    // further than the frames delivered, plus the correction. Without a
    // publication: frames * 1000 / rate + the correction.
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

    // How far back pulls count towards the line, and the gap between two
    // pulls after which the line starts afresh.
    static constexpr Duration kLineWindow = std::chrono::milliseconds(250);
    static constexpr Duration kLineGap = std::chrono::milliseconds(40);

private:
    struct Publication {
        std::int64_t offsetNs = 0;  // song position (ns) - steady time (ns)
        std::int64_t capNs = 0;     // song position of the last frame delivered
        // After a drop: the line before (offset) held at the position it
        // had reached (pos) until the new line catches up.
        std::int64_t holdOffsetNs = 0, holdPosNs = 0;
        bool holding = false;
    };
    bool readPublication(Publication& p) const;
    static std::int64_t positionNs(const Publication& p, std::int64_t tNs);
    double undriftedMsAt(TimePoint t) const;
    void publish(std::int64_t framesBefore, std::int64_t n, const RenderClock& rc);

    std::atomic<std::int64_t> samplesOut{0};
    std::atomic<std::int64_t> driftUs_{0};  // correction, microseconds
    std::atomic<std::uint64_t> gen_{0};
    // Sequence-locked publication: odd while the device thread writes.
    std::atomic<std::uint64_t> pubSeq_{0};
    std::atomic<std::int64_t> pubOffsetNs_{0}, pubCapNs_{0};
    std::atomic<std::int64_t> pubHoldOffsetNs_{0}, pubHoldPosNs_{std::numeric_limits<std::int64_t>::min()};

    // The device thread's own: the recent pulls' lines.
    struct Line {
        std::int64_t atNs, offsetNs;
    };
    static constexpr int kLines = 128;
    Line lines_[kLines]{};
    int lineCount_ = 0, lineHead_ = 0;
    std::uint64_t linesGen_ = 0;  // the Reset count the lines belong to
    std::atomic<std::uint64_t> resets_{0};
};

std::shared_ptr<PositionTracker> NewPositionTracker(StreamerPtr streamer, int sampleRate);

}  // namespace qv::audio

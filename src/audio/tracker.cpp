#include "audio/tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::audio {

namespace {
thread_local const RenderClock* tRenderClock = nullptr;
}  // namespace

void SetRenderClock(const RenderClock* rc) { tRenderClock = rc; }
const RenderClock* CurrentRenderClock() { return tRenderClock; }

std::shared_ptr<PositionTracker> NewPositionTracker(StreamerPtr streamer, int sampleRate) {
    return std::make_shared<PositionTracker>(std::move(streamer), sampleRate);
}

namespace {

std::int64_t framesToNs(std::int64_t frames, int rate) {
    // Whole seconds apart so that hours of song cannot overflow.
    return (frames / rate) * 1'000'000'000 + (frames % rate) * 1'000'000'000 / rate;
}

}  // namespace

StreamResult PositionTracker::Stream(std::span<Frame> out) {
    if (!streamer) return {0, false};
    StreamResult r = streamer->Stream(out);
    const std::int64_t before = samplesOut.fetch_add(static_cast<std::int64_t>(r.n), std::memory_order_acq_rel);
    const RenderClock* rc = tRenderClock;
    if (rc && rc->at != TimePoint{} && r.n > 0 && sampleRate > 0) publish(before, std::int64_t(r.n), *rc);
    return r;
}

void PositionTracker::publish(std::int64_t framesBefore, std::int64_t n, const RenderClock& rc) {
    const std::int64_t atNs = rc.at.time_since_epoch().count();
    const std::int64_t offsetNs = framesToNs(framesBefore, sampleRate) - rc.latency.count() - atNs;
    const std::uint64_t resets = resets_.load(std::memory_order_acquire);
    // After a reset the position starts over; after a gap in the pulls (a
    // stall of the output's thread) the old lines say nothing of the new
    // one, but what was published still holds: readings never step back
    // for a stall.
    bool fresh = false;
    if (resets != linesGen_ || lineCount_ == 0) {
        linesGen_ = resets;
        lineCount_ = 0;
        fresh = true;
    } else if (atNs - lines_[lineHead_].atNs > kLineGap.count()) {
        lineCount_ = 0;
    }
    lineHead_ = (lineHead_ + 1) % kLines;
    lines_[lineHead_] = {atNs, offsetNs};
    lineCount_ = std::min(lineCount_ + 1, kLines);
    std::int64_t best = offsetNs;
    for (int i = 1; i < lineCount_ && !rc.measured; ++i) {
        const Line& l = lines_[(lineHead_ - i + kLines) % kLines];
        if (atNs - l.atNs > kLineWindow.count()) break;
        best = std::max(best, l.offsetNs);
    }
    // Where the published position stood at this pull: a lower new line
    // holds it there, the line before going on for earlier times. A fresh
    // line (after a reset) owes nothing to the old one.
    std::int64_t holdOff = 0, holdPos = std::numeric_limits<std::int64_t>::min();
    if (!fresh && pubSeq_.load(std::memory_order_relaxed) != 0) {
        Publication prev;
        prev.offsetNs = pubOffsetNs_.load(std::memory_order_relaxed);
        prev.capNs = pubCapNs_.load(std::memory_order_relaxed);
        prev.holdOffsetNs = pubHoldOffsetNs_.load(std::memory_order_relaxed);
        prev.holdPosNs = pubHoldPosNs_.load(std::memory_order_relaxed);
        prev.holding = prev.holdPosNs != std::numeric_limits<std::int64_t>::min();
        const std::int64_t was = positionNs(prev, atNs);
        if (was > atNs + best) {
            holdPos = was;
            holdOff = prev.holding ? std::max(prev.offsetNs, prev.holdOffsetNs) : prev.offsetNs;
        }
    }
    // Only this thread writes; readers retry while the count is odd.
    std::uint64_t s = pubSeq_.load(std::memory_order_relaxed);
    pubSeq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    pubOffsetNs_.store(best, std::memory_order_relaxed);
    pubCapNs_.store(framesToNs(framesBefore + n, sampleRate), std::memory_order_relaxed);
    pubHoldOffsetNs_.store(holdOff, std::memory_order_relaxed);
    pubHoldPosNs_.store(holdPos, std::memory_order_relaxed);
    pubSeq_.store(s + 2, std::memory_order_release);
}

std::int64_t PositionTracker::positionNs(const Publication& p, std::int64_t tNs) {
    std::int64_t ns = std::min(tNs + p.offsetNs, p.capNs);
    if (p.holding) ns = std::max(ns, std::min(tNs + p.holdOffsetNs, p.holdPosNs));
    return ns;
}

bool PositionTracker::readPublication(Publication& p) const {
    for (;;) {
        std::uint64_t s1 = pubSeq_.load(std::memory_order_acquire);
        if (s1 == 0) return false;
        if (s1 & 1) continue;
        p.offsetNs = pubOffsetNs_.load(std::memory_order_relaxed);
        p.capNs = pubCapNs_.load(std::memory_order_relaxed);
        p.holdOffsetNs = pubHoldOffsetNs_.load(std::memory_order_relaxed);
        p.holdPosNs = pubHoldPosNs_.load(std::memory_order_relaxed);
        p.holding = p.holdPosNs != std::numeric_limits<std::int64_t>::min();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (pubSeq_.load(std::memory_order_relaxed) == s1) return true;
    }
}

double PositionTracker::undriftedMsAt(TimePoint t) const {
    if (sampleRate == 0) return 0;
    Publication p;
    if (!readPublication(p)) return double(samplesOut.load(std::memory_order_acquire) * 1000 / sampleRate);
    const std::int64_t ns = positionNs(p, t.time_since_epoch().count());
    return double(ns) / 1e6;
}

double PositionTracker::PositionMsAt(TimePoint t) const {
    return undriftedMsAt(t) + double(driftUs_.load(std::memory_order_acquire)) / 1000.0;
}

std::int64_t PositionTracker::MsAt(TimePoint t) const {
    if (!Published()) return CurrentMs();  // the plain count, as it always read
    // A hair of slack so a position forced to a whole ms reads as that ms.
    return static_cast<std::int64_t>(std::floor(PositionMsAt(t) + 1e-3));
}

std::int64_t PositionTracker::CurrentMs() const {
    if (Published()) return MsAt(std::chrono::steady_clock::now());
    const std::int64_t drift = driftUs_.load(std::memory_order_acquire) / 1000;
    if (sampleRate == 0) return drift;
    return samplesOut.load(std::memory_order_acquire) * 1000 / sampleRate + drift;
}

double PositionTracker::CurrentSeconds() const { return static_cast<double>(CurrentMs()) / 1000.0; }

void PositionTracker::ForceMsAt(std::int64_t ms, TimePoint t) {
    gen_.fetch_add(1, std::memory_order_acq_rel);
    if (!Published()) {
        // Whole milliseconds, as the plain count reads.
        std::int64_t base = sampleRate == 0 ? 0 : samplesOut.load(std::memory_order_acquire) * 1000 / sampleRate;
        driftUs_.store((ms - base) * 1000, std::memory_order_release);
        return;
    }
    driftUs_.store(std::llround((double(ms) - undriftedMsAt(t)) * 1000.0), std::memory_order_release);
}

void PositionTracker::ForceMs(std::int64_t ms) { ForceMsAt(ms, std::chrono::steady_clock::now()); }

void PositionTracker::Reset() {
    gen_.fetch_add(1, std::memory_order_acq_rel);
    resets_.fetch_add(1, std::memory_order_acq_rel);
    pubSeq_.store(0, std::memory_order_release);
    samplesOut.store(0, std::memory_order_release);
    driftUs_.store(0, std::memory_order_release);
}

}  // namespace qv::audio

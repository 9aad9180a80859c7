#include "game/play/clock.h"

#include <algorithm>
#include <cmath>

#include "game/play/start.h"

namespace qv::play {

namespace {

template <class F>
void withSongLock(PlayState& p, F&& f) {
    if (p.engine) p.engine->WithLock(std::forward<F>(f));
    else f();
}

}  // namespace

std::int64_t CurrentSongTimeMS(const PlayState& p, int hitOffset, int setOffset) {
    if (!p.tracker) return 0;
    return p.tracker->CurrentMs() + hitOffset + setOffset;
}

namespace {

qv::Duration pausedTotal(const PlayState& p, TimePoint now) {
    return p.audioPausedTime + (p.paused ? now - p.audioPauseStart : qv::Duration::zero());
}

// Once the song has run out, the song's time goes on without it.
std::int64_t runOnMs(PlayState& p, TimePoint now) {
    if (!p.songRanOut) {
        p.songRanOut = true;
        p.runOnFromMs = p.lastTrackValid ? std::max(p.lastTrackMs, p.tracker->MsAt(now)) : p.tracker->MsAt(now);
        p.runOnAt = now;
        p.runOnPausedBase = pausedTotal(p, now);
    }
    qv::Duration ran = (now - p.runOnAt) - (pausedTotal(p, now) - p.runOnPausedBase);
    return AddSat(p.runOnFromMs, std::max<std::int64_t>(
                                     0, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count()));
}

}  // namespace

std::int64_t judgementClockMs(PlayState& p, TimePoint now, int hitOffset, int setOffset) {
    if (!p.tracker) return 0;
    const bool ended = p.songRanOut || (p.songEnd && p.songEnd->fired.load(std::memory_order_acquire));
    std::int64_t track = ended ? runOnMs(p, now) : p.tracker->MsAt(now);
    // The whole ms is the judgement's step; the fraction past it places
    // the tick's presses to the microsecond.
    std::int64_t fracUs = 0;
    if (!ended && p.tracker->Published())
        fracUs = std::clamp<std::int64_t>(std::llround(p.tracker->PositionMsAt(now) * 1000.0) - track * 1000, 0, 999);
    // Between two device pulls the reading may dip by a fraction of a ms
    // (a late pull read from a late tick); the song itself never goes back,
    // so neither does its clock. A resync may move it back.
    const std::uint64_t gen = p.tracker->Generation();
    if (p.lastTrackValid && gen == p.lastTrackGeneration && track < p.lastTrackMs) {
        track = p.lastTrackMs;
        fracUs = 0;
    }
    p.lastTrackMs = track;
    p.lastTrackUs = track * 1000 + fracUs;
    p.lastTrackGeneration = gen;
    p.lastTrackValid = true;
    return AddSat(track, std::int64_t(hitOffset) + setOffset);
}

std::int64_t visualClockMs(const PlayState& p, DisplayState& d, TimePoint now, double dt, int hitOffset, int) {
    qv::Duration paused = p.audioPausedTime;
    if (p.paused) paused += now - p.audioPauseStart;
    double wallMs = ToMs(now - p.audioStartTime - paused);
    double trackMs = p.tracker ? p.tracker->PositionMsAt(now) : 0.0;
    // The song clock already tells what is heard, the device's buffer
    // included; the first frame that sees the device running takes its
    // offset from the wall clock at once instead of easing in over 20 s.
    if (!d.driftSeeded && p.tracker && p.tracker->Published()) {
        d.smoothedDriftMs = trackMs - wallMs;
        d.driftSeeded = true;
    }
    d.smoothedDriftMs += (trackMs - wallMs - d.smoothedDriftMs) * (1 - std::exp(-0.05 * dt));
    return TruncSat(wallMs) + hitOffset + p.currentOffset - TruncSat(d.smoothedDriftMs);
}

double dimLevel(int backgroundDim) { return std::clamp(backgroundDim / 100.0, 0.0, 1.0); }

void startBreakDim(PlayState& p, TimePoint now, int backgroundDim) {
    double dim = dimLevel(backgroundDim);
    const auto& breaks = p.beatmap->Breaks;
    bool inside = !breaks.empty() && breaks[0].StartTime <= 0 && breaks[0].EndTime >= 0;
    p.inBreak = inside;
    double level = inside ? 0.0 : dim;
    p.breakFadeFrom = p.breakFadeTo = p.breakDimCurr = level;
    p.breakFadeDur = 350ms;
    p.breakFadeStart = now;
}

void updateBreaks(PlayState& p, TimePoint now, int backgroundDim) {
    stepBreaks(p, now, backgroundDim);
    easeBreakDim(p, now);
}

void stepBreaks(PlayState& p, TimePoint now, int backgroundDim) {
    const std::int64_t t = p.currentMs;
    bool was = p.inBreak;
    p.inBreak = false;
    const auto& breaks = p.beatmap->Breaks;
    if (p.breakIdx < breaks.size()) {
        const auto& b = breaks[p.breakIdx];
        if (t >= b.StartTime) {
            if (t <= b.EndTime) p.inBreak = true;
            else ++p.breakIdx;
        } else if (b.EndTime < t) {
            ++p.breakIdx;
        }
    }
    if (p.inBreak != was) {
        p.breakFadeFrom = p.breakDimCurr;
        p.breakFadeTo = p.inBreak ? 0.0 : dimLevel(backgroundDim);
        p.breakFadeStart = now;
    }
}

void easeBreakDim(PlayState& p, TimePoint now) {
    double h = p.breakFadeDur > qv::Duration::zero() ? ToMs(now - p.breakFadeStart) / ToMs(p.breakFadeDur) : 1.0;
    h = std::clamp(h, 0.0, 1.0);
    double e = h < 0.5 ? 2 * h * h : (4 - 2 * h) * h - 1;
    p.breakDimCurr = p.breakFadeFrom + e * (p.breakFadeTo - p.breakFadeFrom);
}

void updateKiaiPulse(PlayState& p) {
    std::int64_t beat;
    if (p.kiaiBeats.Peek(beat) && p.currentMs >= beat) {
        p.borderPulse = 1;
        p.kiaiBeats.Pop();
        ++p.nextBeatIndex;
    }
    p.borderPulse *= 0.995;
}

void setSongPaused(PlayState& p, bool paused) {
    if (!p.ctrl) return;
    withSongLock(p, [&] { p.ctrl->paused = paused; });
}

void togglePause(PlayState& p, TimePoint now, bool resync) {
    if (!p.paused) {
        p.audioPauseStart = now;
        p.paused = true;
        setSongPaused(p, true);
        return;
    }
    p.audioPausedTime += now - p.audioPauseStart;
    p.paused = false;
    setSongPaused(p, false);
    if (resync) resyncAfterUnpause(p, now);
}

void resyncAfterUnpause(PlayState& p, TimePoint now) {
    if (!p.tracker) return;
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.audioStartTime - p.audioPausedTime);
    p.tracker->ForceMsAt(std::max<std::int64_t>(0, wall.count()), now);
}

void closeSong(PlayState& p) {
    if (!p.streamer) return;
    // The step runs when a playing control meets the end of its stream; a
    // paused one never gets there.
    bool willEnd = (p.ctrl && !p.ctrl->paused) || (p.songEnd && p.songEnd->fired.load(std::memory_order_acquire));
    // A chain that will never reach its end (failed, left while paused)
    // would stay in the mixer as silence: it leaves the mixer now. One that
    // plays on ends at the next pull and the mixer lets it go itself.
    if (!willEnd && p.engine && p.chain) p.engine->Remove(p.chain.get());
    p.chain.reset();
    withSongLock(p, [&] { p.streamer->Close(); });
    p.streamer->ReleaseSource(p.releaseSong);  // the file's memory goes here (or to a worker), not under the lock
    p.streamer.reset();
    if (willEnd && p.songEnd) {
        p.pendingSongEnds.push_back({std::move(p.songEnd), snapshotRecord(p)});
        // Chains that never reach their step (no device pulling them) must
        // not pile up.
        constexpr std::size_t kMaxPending = 8;
        if (p.pendingSongEnds.size() > kMaxPending) p.pendingSongEnds.erase(p.pendingSongEnds.begin());
    }
    p.songEnd.reset();
}

void leavePlay(PlayState& p) { closeSong(p); }

}  // namespace qv::play

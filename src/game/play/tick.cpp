#include "game/play/tick.h"

#include "game/play/autoplay.h"
#include "game/play/clock.h"
#include "game/play/inputs.h"
#include "game/play/judge.h"
#include "game/play/sliders.h"

namespace qv::play {

namespace {

// A clock that jumps further than this in one tick (nothing real does) is
// not walked ms by ms.
constexpr std::int64_t kMaxStepsPerTick = std::int64_t{1} << 24;

// One judgement step at judgement-clock ms s: what the passes do at s with
// the inputs applied up to s. True when the play failed in it.
bool runStep(PlayState& p, std::int64_t s, const TickContext& ctx, std::uint32_t rerun = 0) {
    p.currentMs = s;
    p.lastStep = s;
    p.rerun = rerun;
    if (!p.stepsStarted) {
        p.stepsStarted = true;
        p.firstStep = s;
    }
    if (p.autoPlayEnabled && s >= p.autoHoldUntilMs) autoplayTick(p, s, ctx);
    stepBreaks(p, ctx.now, ctx.backgroundDim);
    catchUpMaxCombo(p);
    syncHitWindow(p);
    applyInputs(p, ctx);
    sliderReleasePass(p, p.heldK1 || p.heldK2, ctx);
    missPass(p, ctx);
    sliderEndPass(p, ctx);
    return failTest(p, ctx);
}

// The further runs of step s that a recording holds (a live play makes
// them as its ticks come).
bool runReruns(PlayState& p, std::int64_t s, const TickContext& ctx) {
    while (p.inputNext < p.inputs.size() && p.inputs[p.inputNext].step == s &&
           p.inputs[p.inputNext].rerun == p.rerun + 1) {
        if (runStep(p, s, ctx, p.rerun + 1)) return true;
    }
    return false;
}

}  // namespace

TickOutcome updatePlaying(PlayState& p, const TickInput& in, const TickContext& ctx) {
    TickOutcome out;
    if (!p.beatmap) return out;
    if (p.releaseAtFirstTick) {
        // The play begins now: the song starts from 0 and the wall-clock
        // side of the play clock from this tick.
        p.releaseAtFirstTick = false;
        setSongPaused(p, false);
        p.audioStartTime = ctx.now;
        p.lastTweenUpdate = ctx.now;
        p.breakFadeStart = ctx.now;
    }
    // One clock value for the tick; the judgement walks to it step by step.
    const std::int64_t t = judgementClockMs(p, ctx.now, ctx.hitOffset, ctx.setOffset);
    p.currentMs = t;

    easeBreakDim(p, ctx.now);
    updateKiaiPulse(p);
    if (in.ctrlO) out.refusedAction = true;
    // Once every note is judged the play is over: Escape no longer pauses
    // (a paused song would never reach the end where the play is recorded).
    if (in.escape && !p.replaying && (p.paused || !allJudged(p))) {
        togglePause(p, ctx.now, true);
        out.pauseToggled = true;
    }
    if (p.paused) {
        // The break dim and the max combo's catch-up go on once per tick
        // while the steps stand still.
        stepBreaks(p, ctx.now, ctx.backgroundDim);
        catchUpMaxCombo(p);
        if (in.backspace) {
            leavePlay(p);
            out.left = true;
        } else {
            out.cursorMode = 0;
        }
        return out;
    }

    out.cursorMode = 1;
    const bool rerun = !p.replaying && appendTickInputs(p, in, ctx);
    // Every ms of judgement clock since the last step, in order, so that a
    // play depends on its inputs and not on how the ticks fell on the clock.
    // The judgement never goes back: after a resync that set the clock back
    // the steps wait for it.
    std::int64_t from = nextStep(p, t);
    std::int64_t to = p.replaying ? std::min(t, p.endStep) : t;
    if (to - from >= kMaxStepsPerTick) from = to - kMaxStepsPerTick + 1;
    if (rerun) out.failed = runStep(p, p.lastStep, ctx, p.rerun + 1);
    for (std::int64_t s = from; s <= to && !out.failed; ++s) {
        if (runStep(p, s, ctx) || runReruns(p, s, ctx)) {
            out.failed = true;
            break;
        }
        // Once all is judged and the combo caught up, the steps left change
        // nothing that counts.
        if (allJudged(p) && p.maxCombo >= p.comboCount) {
            p.lastStep = to;
            p.rerun = 0;
            break;
        }
    }
    p.currentMs = t;
    updateKeys(p, p.replaying ? p.heldK1 : in.k1Held, p.replaying ? p.heldK2 : in.k2Held);
    if (out.failed) return out;

    // A replay of a play that was left (not finished, not failed) ends where it did.
    const bool replayOver = p.replaying && p.stepsStarted && p.lastStep >= p.endStep;
    if (!ctx.fadeActive && (allJudged(p) || replayOver)) {
        p.accuracy = FinalAccuracy(p.hitPerfectCount, p.hitGoodCount, p.hitMissCount);
        out.ended = true;
    }
    return out;
}

}  // namespace qv::play

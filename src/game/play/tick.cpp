#include "game/play/tick.h"

#include "game/play/autoplay.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/sliders.h"

namespace qv::play {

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
    // One clock value for every decision of the tick.
    p.currentMs = judgementClockMs(p, ctx.now, ctx.hitOffset, ctx.setOffset);
    const std::int64_t t = p.currentMs;

    if (p.autoPlayEnabled && t >= p.autoHoldUntilMs) autoplayTick(p, t, ctx);
    updateBreaks(p, ctx.now, ctx.backgroundDim);
    catchUpMaxCombo(p);
    updateKiaiPulse(p);
    if (in.ctrlO) out.refusedAction = true;
    if (in.escape) {
        togglePause(p, ctx.now, true);
        out.pauseToggled = true;
    }
    if (p.paused) {
        if (in.backspace) {
            leavePlay(p);
            out.left = true;
        } else {
            out.cursorMode = 0;
        }
        return out;
    }

    out.cursorMode = 1;
    updateKeys(p, in);
    syncHitWindow(p);
    pressPass(p, in, ctx);
    sliderReleasePass(p, in, ctx);
    missPass(p, ctx);
    sliderEndPass(p, ctx);
    if (failTest(p, ctx)) {
        out.failed = true;
        return out;
    }

    if (!ctx.fadeActive && allJudged(p)) {
        p.accuracy = FinalAccuracy(p.hitPerfectCount, p.hitGoodCount, p.hitMissCount);
        out.ended = true;
    }
    return out;
}

}  // namespace qv::play

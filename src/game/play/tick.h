#pragma once
// One update tick of a play, in its fixed order: judgement clock, autoplay,
// breaks, max-combo catch-up, kiai pulse, Control+O, Escape, the paused
// branch, then keys, hits, slider releases, misses, slider ends and the fail
// test, and finally the end-of-play check.
#include "game/play/context.h"
#include "game/play/state.h"

namespace qv::play {

TickOutcome updatePlaying(PlayState& p, const TickInput& in, const TickContext& ctx);

}  // namespace qv::play

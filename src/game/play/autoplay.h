#pragma once
// Autoplay: takes every slider at its head and holds it to its end, and taps
// every circle exactly on time, alternating the keys on fast streams.
#include <cstdint>

#include "game/play/context.h"
#include "game/play/state.h"

namespace qv::play {

// Runs (from the tick) when autoplay is on and the clock is not before
// autoHoldUntilMs.
void autoplayTick(PlayState& p, std::int64_t t, const TickContext& ctx);
// Circle i hit as a Perfect at offset 0, its hitsounds, and the key flash.
void autoPerfectTap(PlayState& p, std::size_t i, std::int64_t t, const TickContext& ctx);

}  // namespace qv::play

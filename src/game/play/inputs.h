#pragma once
// A play's inputs as judgement steps take them: the live tick's keys and
// pointer turned into timed inputs (which are also the play's recording),
// and their application, step by step, to the play.
#include <cstdint>

#include "game/play/context.h"
#include "game/play/state.h"

namespace qv::play {

// Division rounding towards minus / plus infinity (b > 0).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b);
std::int64_t CeilDiv(std::int64_t a, std::int64_t b);

// The judgement-clock ms at which a press at song time us (microseconds,
// offsets not added) is judged: the nearest ms, a half rounding down,
// plus the offsets.
std::int64_t JudgedMs(std::int64_t us, std::int64_t offsets);
// The step in which an input at song time us is applied when nothing holds
// it back: the first judgement-clock ms at or after it.
std::int64_t NaturalStep(std::int64_t us, std::int64_t offsets);

// The first step the next tick runs (the clock c of a first tick).
std::int64_t nextStep(const PlayState& p, std::int64_t clock);

// Live tick at judgement clock c (p.currentMs): appends the tick's cursor
// (when it moved) and key changes to p.inputs, each with its song time and
// the step that applies it (its own, or the next step to run when that one
// has already run). Keys the flags report without an event are added at
// the tick's time. True when the tick's clock has not passed the last step
// and it brought keys: they go to a further run of that step (the cursor
// alone waits for the next step).
bool appendTickInputs(PlayState& p, const TickInput& in, const TickContext& ctx);

// Applies the inputs whose step has come (before p.currentMs, or of it up
// to the run p.rerun): held keys and cursor, and each press (counted, then
// hit at its own judged time).
void applyInputs(PlayState& p, const TickContext& ctx);

}  // namespace qv::play

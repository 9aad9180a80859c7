#pragma once
// Sliders: a straight hold from the head to the end time, judged when the
// end time comes.
#include <cstdint>

#include "game/play/context.h"
#include "game/play/state.h"

namespace qv::play {

// Time + trunc(Length / 1.4 * Repeat): the length covered once per span at
// 1.4 px/ms. Repeat 0 or Length 0 ends at the head.
std::int64_t sliderEndTime(const beatmap::Note& n);

// Drops every held slider when neither key is held (and autoplay is not
// holding): a release flash, no judgement yet.
void sliderReleasePass(PlayState& p, bool keyHeld, const TickContext& ctx);
// Judges every unjudged slider whose end time has come: held to the end
// (Perfect/Good/Miss by lateness), autoplay's, or not held (Miss).
void sliderEndPass(PlayState& p, const TickContext& ctx);

}  // namespace qv::play

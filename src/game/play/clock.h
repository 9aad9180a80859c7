#pragma once
// The play's time bases and flow: the judgement clock read once per tick,
// the smoothed visual clock for drawing, breaks and the background dim,
// the kiai pulse, pause and resume with the clock resynchronisation, and
// the song chain's control and closing.
#include <cstdint>

#include "game/play/state.h"

namespace qv::play {

// Tracker time + HitOffset + the set's offset; 0 without a tracker.
std::int64_t CurrentSongTimeMS(const PlayState& p, int hitOffset, int setOffset);

// The judgement clock of the tick at now: the song position heard at that
// moment + HitOffset + the set's offset. It does not go back while the song
// plays on (a resync may set it back); 0 without a tracker.
std::int64_t judgementClockMs(PlayState& p, TimePoint now, int hitOffset, int setOffset);

// The visual clock of one drawn frame, dt seconds after the previous one:
// the wall-clock play time (pauses taken out) with the song clock's drift
// smoothed in over about 20 s (taken at once on the first frame the device
// runs), and the offsets added. The song clock already includes the output
// latency, so the audio buffer setting (the last argument, kept for its
// callers) takes nothing more off. Updates smoothedDriftMs.
std::int64_t visualClockMs(const PlayState& p, DisplayState& display, TimePoint now, double dt, int hitOffset,
                           int audioBufferSize);

// BackgroundDim percent as a dim level 0..1.
double dimLevel(int backgroundDim);
// The break state at play start: undimmed when the first break covers 0.
void startBreakDim(PlayState& p, TimePoint now, int backgroundDim);
// Break step of the tick: at most one break looked at, one step taken; a
// change starts a 350 ms ease towards undimmed (entering) or the setting.
void updateBreaks(PlayState& p, TimePoint now, int backgroundDim);
// The two halves of it: the break step at the judgement clock (one per
// judgement step) and the ease of the dim (one per tick).
void stepBreaks(PlayState& p, TimePoint now, int backgroundDim);
void easeBreakDim(PlayState& p, TimePoint now);
// Fires at most one due kiai beat, then decays the pulse.
void updateKiaiPulse(PlayState& p);

// Escape: pause, or resume (with resync for Escape; the pause menu's
// "Resume" resumes without it).
void togglePause(PlayState& p, TimePoint now, bool resync);
// Sets the tracker so that the song clock equals the wall-clock play time.
void resyncAfterUnpause(PlayState& p, TimePoint now);

// Pauses or resumes the song control under the backend lock.
void setSongPaused(PlayState& p, bool paused);
// Closes the song stream (when open) under the backend lock. A song that was
// playing still reaches its end-of-song step; its values are kept for it.
void closeSong(PlayState& p);
// Leaving a paused play with Backspace: the song is closed, nothing recorded.
void leavePlay(PlayState& p);

}  // namespace qv::play

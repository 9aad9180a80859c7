#pragma once
// Hit judgement, scoring, combo and health: the key bookkeeping, the hit
// pass, the circle miss pass, the max-combo catch-up, the fail test and the
// failing phase, plus the small rules they share with sliders and autoplay.
#include <cstdint>
#include <optional>

#include "game/play/context.h"
#include "game/play/state.h"

namespace qv::play {

inline constexpr beatmap::Color defaultComboColors[4] = {
    {255, 192, 0, 255}, {0, 202, 255, 255}, {255, 0, 128, 255}, {0, 255, 0, 255}};

// The note's combo colour from the beatmap's colours, else the defaults.
beatmap::Color comboColor(const beatmap::Beatmap& bm, const beatmap::Note& n);

// Mouse x in window pixels to playfield x (0..512) for a W x H screen; 256
// when the screen size is not known yet.
double cursorPlayfieldX(int pointerX, int W, int H);

// Points of a hit d ms off with the given window and the combo after it:
// base trunc((1 - d / hitGood) * 250) + 50 in 50..300, times combo / 10.
std::int64_t hitPoints(std::int64_t d, std::int64_t hitGood, std::int64_t combo);

// (perfect + good / 2) / all * 100, or 0 with no judgements.
double FinalAccuracy(int perfect, int good, int miss);

// The note's hitsounds: normal always (gain 1.2 v), then whistle, clap,
// finish as flagged (gain v), v = its sample volume / 100 (100 when unset).
void PlayHitsound(const beatmap::Note& n, SoundSink* sounds);

// Per tick: K1Down/K2Down as shown (held) and the flashes' decay. Presses
// are counted as their step applies them (inputs.h).
void updateKeys(PlayState& p, bool k1Held, bool k2Held);
// Moves the hit window's start to the clock; every unpaused tick.
void syncHitWindow(PlayState& p);
// One press at song time t: hits the nearest unjudged note in the window
// around t under the cursor.
void hitPass(PlayState& p, double cursorX, std::int64_t t, const TickContext& ctx);
// Misses every circle whose window has passed (not during a break).
void missPass(PlayState& p, const TickContext& ctx);
// One step of maxCombo towards comboCount.
void catchUpMaxCombo(PlayState& p);
// At zero health without No Fail: pauses the song and records the moment.
bool failTest(PlayState& p, const TickContext& ctx);
// Every tick of the failing phase; true when it is over (2.5 s after the
// fail): the song is closed and the accuracy set for the results screen.
bool failingTick(PlayState& p, TimePoint now);
bool allJudged(const PlayState& p);

// ---- shared by the passes ----

// Judges circle i as hit, offset = note time - clock (recorded), d = the
// distance scored; perfect forces a Perfect (autoplay).
void judgeCircle(PlayState& p, std::size_t i, std::int64_t offset, std::int64_t d, bool forcePerfect,
                 TimePoint now);
// A miss of note i: combo break sound at combo 5+, combo reset, hp -0.1.
void judgeMiss(PlayState& p, std::size_t i, std::int64_t delta, const TickContext& ctx);
void addHp(PlayState& p, double d);
void pushJudgement(PlayState& p, std::size_t note, const Judgement& j);
// Marks note i judged (once).
void markHit(PlayState& p, std::size_t i);

}  // namespace qv::play

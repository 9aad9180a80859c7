#pragma once
// What one play tick is given from outside the play state, and what it
// asks of the screen around it.
#include <cstdint>
#include <span>

#include "core/clock.h"
#include "game/play/mods.h"

namespace qv::play {

class SoundSink;

// A play key going down (a press) or up, at the moment it happened (at or
// before the tick's time). Each press is judged at the song time of its own
// moment; a release ends holds from the step of its moment.
struct KeyPress {
    int key = 1;  // 1: K1, 2: K2
    TimePoint time{};
    bool down = true;
};

// The tick's input, already mapped to the play's keys and the playfield.
struct TickInput {
    // This tick's key changes in the order they happened. A set
    // k1Pressed/k2Pressed without a press of that key here counts as one
    // press at the tick's own time, and a key not held at the tick whose
    // release is missing here is let go at the tick.
    std::span<const KeyPress> presses;
    bool k1Pressed = false, k2Pressed = false;  // pressed this tick
    bool k1Held = false, k2Held = false;
    double cursorX = 256;  // pointer in playfield pixels (cursorPlayfieldX)
    bool escape = false;    // pressed this tick
    bool backspace = false;
    bool ctrlO = false;     // Control+O pressed this tick
};

struct TickContext {
    TimePoint now{};
    int hitOffset = 0;      // the HitOffset setting
    int setOffset = 0;      // per-set offset of the selected difficulty
    int backgroundDim = 0;  // the BackgroundDim setting, percent
    std::span<const ModOption> mods;
    bool fadeActive = false;  // a screen fade is running
    SoundSink* sounds = nullptr;
};

// What the screen has to do after the tick.
struct TickOutcome {
    bool refusedAction = false;  // Control+O: show the "cannot be performed" toast
    bool pauseToggled = false;   // refresh the presence
    bool left = false;           // Backspace while paused: fade to song select, preview
    bool failed = false;         // go to the failing phase, stop the video
    bool ended = false;          // every note judged: fade to results
    int cursorMode = -1;         // 0 free, 1 lane, -1 unchanged
};

}  // namespace qv::play

#pragma once
// One frame of a play (playing and failing): the background or the video
// frame, the HUD, the lane, and the pause menu, in a fixed order.
#include <span>
#include <vector>

#include "core/clock.h"
#include "game/screens/common/backgrounds.h"
#include "game/play/context.h"
#include "game/play/mods.h"
#include "game/play/state.h"
#include "game/screens/common/cursor.h"
#include "game/screens/playing/hud.h"
#include "game/screens/playing/playfield.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

// What the playing screen keeps between frames.
struct PlayingScreenState {
    platform::Image playfield;  // 512 x 512, made on first use
    VisibleNotes visible;       // rebuilt when a new play starts
    std::int64_t songEnd = 0;   // the latest note end of the play
    std::int64_t lastVisualMs = 0;
    std::vector<play::KeyPress> presses;  // the tick's play keys, reused
    LineBatch lines;                      // the HUD's line batches, reused
};

struct PlayingFrame {
    PlayingScreenState& st;
    // Drawing reads the play and eases only its display part (the same object).
    const play::PlayState& p;
    play::DisplayState& display;
    Backgrounds& bg;
    Cursor& cursor;
    std::span<const play::ModOption> mods;
    platform::Pointer pointer;  // the lane cursor's place
    TimePoint now{};
    bool failing = false;
    int hitOffset = 0;
    int audioBufferSize = 0;
    // The background video's frame for this moment, or null; videoDim is
    // applied over it.
    const platform::Image* videoFrame = nullptr;
};

// Draws the frame; of the input it needs the pointer's place only (the
// pause menu's clicks are the tick's, see updatePauseMenu).
void drawStatePlaying(PlayingFrame& f, platform::Image& screen);

}  // namespace qv::game

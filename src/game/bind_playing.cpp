// Binds the playing screen's drawing (playing and failing) to the Game.
#include <algorithm>

#include "assets/fonts.h"
#include "game/game.h"
#include "game/play/judge.h"
#include "ui/widgets.h"
#include "game/play/clock.h"
#include "game/screen_table.h"

namespace qv::game {

namespace {

// The background video follows the play's pause and the song clock (the
// tracker's time without offsets); its picture for this frame, or null.
const platform::Image* videoFrame(Game& g) {
    g.bgVideo.SetPaused(g.play.paused);
    const double songSec = g.play.tracker ? double(g.play.tracker->CurrentMs()) / 1000.0 : 0.0;
    return g.bgVideo.Update(songSec);
}

// A recording being watched: its cursor instead of the pointer, and a
// "REPLAY" mark in the top left corner, under the health bar.
void drawReplayMarks(Game& g, platform::Image& screen) {
    const int W = screen.Width(), H = screen.Height();
    const double s = std::min(W / 512.0, H / 512.0);
    g.cursor.X = 0.5 * (W - 512 * s) + g.play.stepCursorX * s;
    g.cursor.Y = H / 2.0;
    if (!assets::Gameplay32) return;
    ui::DrawTextWithOutline(screen, "REPLAY", *assets::Gameplay32, 16, 84, {255, 230, 140, 255}, {0, 0, 0, 160}, 2);
}

}  // namespace

void bindPlayingDraw(Game& g, platform::Image& screen) {
    PlayingFrame f{g.playingScreen,        g.play, g.play,   g.bg,
                   g.cursor,               g.prepare.prepareMods, g.FramePointer(),
                   g.Now(),                g.state.gameState == StateFailing,
                   g.Settings->HitOffset,  g.Settings->AudioBufferSize,
                   videoFrame(g)};
    drawStatePlaying(f, screen);
    if (g.play.replaying) drawReplayMarks(g, screen);
}

}  // namespace qv::game

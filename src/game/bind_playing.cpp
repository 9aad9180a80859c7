// Binds the playing screen's drawing (playing and failing) to the Game and
// carries out the pause menu's clicks.
#include "core/log.h"

#include "game/game.h"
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

}  // namespace

void bindPlayingDraw(Game& g, platform::Image& screen) {
    PlayingFrame f{g.playingScreen,  g.play,       g.bg,  g.cursor,
                   g.prepare.prepareMods, g.In(),  g.Now(), g.state.gameState == StateFailing,
                   g.Settings->HitOffset, g.Settings->AudioBufferSize, videoFrame(g)};
    switch (drawStatePlaying(f, screen)) {
        case PauseAction::None: break;
        case PauseAction::Resume: play::togglePause(g.play, g.Now(), false); break;
        case PauseAction::Restart:
            if (auto r = g.restartPlay(); !r) LogLine(r.error().what());
            break;
        case PauseAction::BackToMenu:
            play::leavePlay(g.play);
            g.SwitchTo(StateSelect);
            g.bgVideo.Stop();
            break;
    }
}

}  // namespace qv::game

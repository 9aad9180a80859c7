// Binds the playing screen (playing and failing) to the Game: the play keys
// and offsets of the settings (a recording's own when one is watched), the
// video, the presence, the record of a finished play, restarts.
#include <algorithm>

#include "assets/fonts.h"
#include "game/game_parts.h"
#include "game/play/judge.h"
#include "ui/widgets.h"
#include "game/play/clock.h"
#include "game/screen_table.h"
#include "game/screens/playing/playing_update.h"
#include "ui/notifications.h"

namespace qv::game {

namespace {

class GamePlayingHost final : public PlayingHost {
public:
    explicit GamePlayingHost(Game& g) : g_(g) {}
    bool StartPending() const override { return g_.PlayStartPending(); }
    void Restart() override {
        if (auto r = g_.restartPlay(); !r) LogLine(r.error().what());
    }
    void RecordFinishedPlay() override { g_.recordFinishedPlay(); }
    void LeftWithBackspace() override {
        g_.updatePresence(StateSelect);
        if (auto info = g_.SelectedInfo()) Parts(g_).music.playPreview(*info);
    }
    void LeftFromPauseMenu() override {
        Parts(g_).bgVideo.Stop();
        g_.updatePresence(StateSelect);
    }
    GameState LeaveReplay() override {
        play::closeSong(Parts(g_).play);
        const ReplayDesk& replays = Parts(g_).replays;
        if (replays.fromServer) {
            g_.updatePresence(replays.serverFrom);
            return replays.serverFrom;
        }
        if (replays.last) play::ShowRecordedResults(Parts(g_).play, replays.last->header);
        return StateResults;
    }
    void Failed() override {
        Parts(g_).replays.failed = true;
        Parts(g_).bgVideo.Stop();
    }
    void PauseChanged() override { g_.updatePresence(); }
    void RefusedAction() override {
        ui::Toast("That action cannot be performed right now.", ui::Kind::Error, 3200, 520);
    }

private:
    Game& g_;
};

// The background video follows the play's pause and the song clock (the
// tracker's time without offsets); its picture for this frame, or null.
const platform::Image* videoFrame(Game& g) {
    Parts(g).bgVideo.SetPaused(Parts(g).play.paused);
    const double songSec = Parts(g).play.tracker ? double(Parts(g).play.tracker->CurrentMs()) / 1000.0 : 0.0;
    return Parts(g).bgVideo.Update(songSec);
}

// A recording being watched: its cursor instead of the pointer, and a
// "REPLAY" mark in the top left corner, under the health bar.
void drawReplayMarks(Game& g, platform::Image& screen) {
    const int W = screen.Width(), H = screen.Height();
    const double s = std::min(W / 512.0, H / 512.0);
    Parts(g).cursor.X = 0.5 * (W - 512 * s) + Parts(g).play.stepCursorX * s;
    Parts(g).cursor.Y = H / 2.0;
    if (!assets::Gameplay32) return;
    ui::DrawTextWithOutline(screen, "REPLAY", *assets::Gameplay32, 16, 84, {255, 230, 140, 255}, {0, 0, 0, 160}, 2);
}

}  // namespace

void bindPlayingDraw(Game& g, platform::Image& screen) {
    PlayingFrame f{Parts(g).playingScreen,        Parts(g).play, Parts(g).play,   Parts(g).bg,
                   Parts(g).cursor,               Parts(g).prepare.prepareMods, g.FramePointer(),
                   g.Now(),                Parts(g).state.gameState == StateFailing,
                   Parts(g).Settings->HitOffset,  Parts(g).Settings->AudioBufferSize,
                   videoFrame(g)};
    drawStatePlaying(f, screen);
    if (Parts(g).play.replaying) drawReplayMarks(g, screen);
}

void bindPlayingUpdate(Game& g, TimePoint now) {
    GamePlayingHost host(g);
    const settings::Settings& cfg = *Parts(g).Settings;
    PlayingTick t{Parts(g).playingScreen, Parts(g).play, g.In(), g.ScreenW(), g.ScreenH(), cfg.KeyLeft, cfg.KeyRight, {},
                  Parts(g).cursor, host, g};
    t.ctx.now = now;
    t.ctx.hitOffset = cfg.HitOffset;
    t.ctx.setOffset = int(Parts(g).play.currentOffset);
    t.ctx.backgroundDim = cfg.BackgroundDim;
    t.ctx.mods = Parts(g).prepare.prepareMods;
    t.ctx.fadeActive = g.FadeActive();
    t.ctx.sounds = Parts(g).hitsounds.get();
    if (Parts(g).play.replaying) {
        // A recording runs with what was in force when it was played.
        t.ctx.hitOffset = Parts(g).replays.hitOffset;
        t.ctx.setOffset = Parts(g).replays.setOffset;
        t.ctx.mods = Parts(g).replays.mods;
    }
    updatePlaying(t);
}

void bindFailingUpdate(Game& g, TimePoint now) { updateFailing(Parts(g).play, now, g); }

}  // namespace qv::game

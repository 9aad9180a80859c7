// The playing screen's side of the Game: starting a play from the selected
// difficulty, the tick with this game's keys and pointer, picking up the
// end of a song, and quitting. The rules themselves are in game/play.
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "assets/fonts.h"
#include "audio/sfx.h"
#include "core/log.h"
#include "game/game.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/tick.h"
#include "game/screens/playing/hud.h"
#include "library/offsets.h"
#include "platform/image.h"
#include "ui/notifications.h"

namespace qv::game {

using platform::Key;

namespace {

ui::Options toastOptions() { return ui::ToastOptions(3200, 520); }

}  // namespace

void Game::updatePlaying(TimePoint now) {
    const auto& in = *in_;
    // Each press and release of a play key with its own time, in order,
    // however many the tick holds (the buffer is kept between ticks).
    std::vector<play::KeyPress>& presses = playingScreen.presses;
    presses.clear();
    for (const platform::KeyEvent& e : in.keyEvents) {
        if (e.key == Settings->KeyLeft) presses.push_back({1, e.time, e.down});
        else if (e.key == Settings->KeyRight) presses.push_back({2, e.time, e.down});
    }
    play::TickInput ti;
    ti.presses = presses;
    ti.k1Pressed = in.IsKeyJustPressed(Settings->KeyLeft);
    ti.k2Pressed = in.IsKeyJustPressed(Settings->KeyRight);
    ti.k1Held = in.IsKeyHeld(Settings->KeyLeft);
    ti.k2Held = in.IsKeyHeld(Settings->KeyRight);
    ti.cursorX = play::cursorPlayfieldX(in.mouseX, ScreenW(), ScreenH());
    ti.escape = in.IsKeyJustPressed(Key::Escape);
    ti.backspace = in.IsKeyJustPressed(Key::Backspace);
    ti.ctrlO = in.IsKeyJustPressed(Key::O) && in.IsKeyHeld(Key::Control);
    if (PlayStartPending()) {
        // A restart is being prepared: the paused play stands still and its
        // menu takes no more choices until the new play starts.
        ti.presses = {};
        ti.k1Pressed = ti.k2Pressed = ti.escape = ti.backspace = ti.ctrlO = false;
    }

    play::TickContext ctx;
    ctx.now = now;
    ctx.hitOffset = Settings->HitOffset;
    ctx.setOffset = int(play.currentOffset);
    ctx.backgroundDim = Settings->BackgroundDim;
    ctx.mods = prepare.prepareMods;
    ctx.fadeActive = state.postFadeActive;
    ctx.sounds = hitsounds.get();
    if (play.replaying) {
        // A recording runs with what was in force when it was played; Escape leaves it.
        if (ti.escape) {
            play::closeSong(play);
            if (replays.last) play::ShowRecordedResults(play, replays.last->header);
            state.gameState = StateResults;
            return;
        }
        ctx.hitOffset = replays.hitOffset;
        ctx.setOffset = replays.setOffset;
        ctx.mods = replays.mods;
    }

    const bool wasPaused = play.paused;
    play::TickOutcome out = play::updatePlaying(play, ti, ctx);
    // The pointer hangs from the hit line while the play runs and is free
    // again on the pause menu.
    if (out.cursorMode >= 0) cursor.Mode = out.cursorMode == CursorLane ? CursorLane : CursorFree;
    if (out.refusedAction)
        ui::DefaultNotifier().Push("That action cannot be performed right now.", ui::Kind::Error, toastOptions());
    if (out.left) {
        fadeToStateWithDwell(StateSelect, kScreenFade);
        updatePresence(StateSelect);
        if (auto info = selectedInfo()) music.playPreview(*info);
        return;
    }
    // The menu on screen is the one of a pause that began before this tick;
    // its clicks are taken here, in the tick that holds them.
    if (wasPaused && play.paused && !PlayStartPending() && pauseMenuTick(in, now)) return;
    if (play.paused != wasPaused) updatePresence();
    if (out.failed) {
        replays.failed = true;
        state.gameState = StateFailing;
        bgVideo.Stop();
        return;
    }
    // Every note judged: the play is over, and its record is taken now,
    // whatever key comes next (the fade to results, a close).
    recordFinishedPlay();
    if (out.ended) fadeToStateWithDwell(StateResults, kScreenFade);
}

bool Game::pauseMenuTick(const platform::Input& in, TimePoint now) {
    switch (updatePauseMenu(play, in, ScreenW(), ScreenH())) {
        case PauseAction::None: return false;
        case PauseAction::Resume:
            // As Escape does, but the song goes on from where it stopped.
            play::togglePause(play, now, false);
            updatePresence();
            return true;
        case PauseAction::Restart:
            if (auto r = restartPlay(); !r) LogLine(r.error().what());
            return true;
        case PauseAction::BackToMenu:
            play::leavePlay(play);
            SwitchTo(StateSelect);
            bgVideo.Stop();
            updatePresence(StateSelect);
            return true;
    }
    return false;
}

}  // namespace qv::game

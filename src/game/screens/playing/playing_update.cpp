#include "game/screens/playing/playing_update.h"

#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/tick.h"
#include "game/screens/playing/hud.h"

namespace qv::game {

using platform::Key;

namespace {

play::TickInput tickInput(PlayingTick& t) {
    const platform::Input& in = t.in;
    // Each press and release of a play key with its own time, in order,
    // however many the tick holds (the buffer is kept between ticks).
    std::vector<play::KeyPress>& presses = t.st.presses;
    presses.clear();
    for (const platform::KeyEvent& e : in.keyEvents) {
        if (e.key == t.keyLeft) presses.push_back({1, e.time, e.down});
        else if (e.key == t.keyRight) presses.push_back({2, e.time, e.down});
    }
    play::TickInput ti;
    ti.presses = presses;
    ti.k1Pressed = in.IsKeyJustPressed(t.keyLeft);
    ti.k2Pressed = in.IsKeyJustPressed(t.keyRight);
    ti.k1Held = in.IsKeyHeld(t.keyLeft);
    ti.k2Held = in.IsKeyHeld(t.keyRight);
    ti.cursorX = play::cursorPlayfieldX(in.mouseX, t.screenW, t.screenH);
    ti.escape = in.IsKeyJustPressed(Key::Escape);
    ti.backspace = in.IsKeyJustPressed(Key::Backspace);
    ti.ctrlO = in.IsKeyJustPressed(Key::O) && in.IsKeyHeld(Key::Control);
    if (t.host.StartPending()) {
        // A restart is being prepared: the paused play stands still and its
        // menu takes no more choices until the new play starts.
        ti.presses = {};
        ti.k1Pressed = ti.k2Pressed = ti.escape = ti.backspace = ti.ctrlO = false;
    }
    return ti;
}

// The pause menu's hover and clicks in a paused tick; true when an item acted.
bool pauseMenuTick(PlayingTick& t) {
    switch (updatePauseMenu(t.play, t.in, t.screenW, t.screenH)) {
        case PauseAction::None: return false;
        case PauseAction::Resume:
            // As Escape does, but the song goes on from where it stopped.
            play::togglePause(t.play, t.ctx.now, false);
            t.host.PauseChanged();
            return true;
        case PauseAction::Restart: t.host.Restart(); return true;
        case PauseAction::BackToMenu:
            play::leavePlay(t.play);
            t.nav.SwitchTo(StateSelect);
            t.host.LeftFromPauseMenu();
            return true;
    }
    return false;
}

}  // namespace

void updatePlaying(PlayingTick& t) {
    play::PlayState& p = t.play;
    const play::TickInput ti = tickInput(t);
    if (p.replaying && ti.escape) {
        // Escape leaves a recording being watched for its results (or for
        // song select, where one from the server was chosen).
        t.nav.SwitchTo(t.host.LeaveReplay());
        return;
    }

    const bool wasPaused = p.paused;
    const play::TickOutcome out = play::updatePlaying(p, ti, t.ctx);
    // The pointer hangs from the hit line while the play runs and is free
    // again on the pause menu.
    if (out.cursorMode >= 0) t.cursor.Mode = out.cursorMode == CursorLane ? CursorLane : CursorFree;
    if (out.refusedAction) t.host.RefusedAction();
    if (out.left) {
        t.nav.fadeToStateWithDwell(StateSelect, kScreenFade);
        t.host.LeftWithBackspace();
        return;
    }
    // The menu on screen is the one of a pause that began before this tick;
    // its clicks are taken here, in the tick that holds them.
    if (wasPaused && p.paused && !t.host.StartPending() && pauseMenuTick(t)) return;
    if (p.paused != wasPaused) t.host.PauseChanged();
    if (out.failed) {
        t.host.Failed();
        t.nav.SwitchTo(StateFailing);
        return;
    }
    // Every note judged: the play is over, and its record is taken now,
    // whatever key comes next (the fade to results, a close).
    t.host.RecordFinishedPlay();
    if (out.ended) t.nav.fadeToStateWithDwell(StateResults, kScreenFade);
}

void updateFailing(play::PlayState& p, TimePoint now, Navigator& nav) {
    if (play::failingTick(p, now)) nav.SwitchTo(StateResults);
}

}  // namespace qv::game

#pragma once
// The playing screen's tick: the play keys and the pointer into the rules'
// tick, then what its outcome asks for (the pause menu's choices, leaving,
// failing, the end), and the failing screen's tick.
#include <vector>

#include "core/clock.h"
#include "game/play/context.h"
#include "game/play/state.h"
#include "game/screens/common/cursor.h"
#include "game/screens/playing/playing_screen.h"
#include "game/screens/screen.h"
#include "platform/input.h"
#include "platform/keys.h"

namespace qv::game {

// What the playing screen asks of the game around it.
class PlayingHost {
public:
    virtual ~PlayingHost() = default;
    // A restart is being prepared: the paused play stands still meanwhile.
    virtual bool StartPending() const = 0;
    // The pause menu's Restart: the same difficulty again once prepared.
    virtual void Restart() = 0;
    // Every note judged: the play's record is taken (once).
    virtual void RecordFinishedPlay() = 0;
    // Left for song select with Backspace (the selection's preview starts)
    // or from the pause menu (the video stops at once).
    virtual void LeftWithBackspace() = 0;
    virtual void LeftFromPauseMenu() = 0;
    // A watched recording left with Escape: the screen to go to, the
    // recorded results for the game's own recordings, song select for one
    // fetched from its online leaderboard.
    virtual GameState LeaveReplay() = 0;
    // The play failed: its recording says so and the video stops.
    virtual void Failed() = 0;
    // Paused or resumed (the presence follows).
    virtual void PauseChanged() = 0;
    // Control+O: "That action cannot be performed right now."
    virtual void RefusedAction() = 0;
};

struct PlayingTick {
    PlayingScreenState& st;
    play::PlayState& play;
    const platform::Input& in;
    int screenW = 0, screenH = 0;
    platform::Key keyLeft{}, keyRight{};
    // Offsets, dim, modifiers (a recording's own when watching), fade and
    // sounds for the rules' tick; its now is the tick's.
    play::TickContext ctx;
    Cursor& cursor;
    PlayingHost& host;
    Navigator& nav;
};

void updatePlaying(PlayingTick& t);

// The failing screen: the fail effect runs, then the results.
void updateFailing(play::PlayState& p, TimePoint now, Navigator& nav);

}  // namespace qv::game

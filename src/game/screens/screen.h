#pragma once
// What every screen shares without knowing the Game object: the screen
// states, click regions and their tests, and the navigator a screen uses
// to move to another screen.
//
// How screens are put together:
//   - Each screen lives in its own folder below src/game/screens/ with its
//     state struct and its update/draw functions (updateSelect,
//     drawStateSelect, ...). A screen never includes game/game.h or another
//     screen's folder; it receives what it uses as arguments: its own state,
//     read-only views, the services it calls, and a Navigator.
//   - The Game owns each screen's state struct and binds the screen in one
//     row of the screen table (game/screen_table.cpp): a small binder in
//     src/game/ that gathers the screen's arguments from the Game and calls
//     its update and draw.
//   - Screens run on the game thread only and take no lock. Results of
//     background work reach them through the services' inboxes, which the
//     Game adopts at the start of a tick.
#include <span>
#include <utility>

#include "core/clock.h"
#include "game/model/game_state.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

// A rectangle the pointer can hit (both edges included) and the value reported.
struct ClickRegion {
    platform::Rect Rect;
    int Index = 0;
};

// The Index of the first region hit by this tick's left click or an active
// touch; (-1, false) without a press or a hit. Regions are tested in order.
std::pair<int, bool> CheckMouseClickInRegions(const platform::Input& in, std::span<const ClickRegion> regions);
// The Index of the first region under the pointer, or -1.
int HoverIndex(const platform::Input& in, std::span<const ClickRegion> regions);

// How long a fade between two screens takes (out to black and in again each).
inline constexpr Duration kScreenFade = std::chrono::milliseconds(350);

// Moves between screens. Implemented by the Game.
class Navigator {
public:
    virtual ~Navigator() = default;
    virtual GameState CurrentState() const = 0;
    // Switches at once (a plain assignment of the state).
    virtual void SwitchTo(GameState target) = 0;
    // Fades to black over dur, switches to target, and fades back in.
    virtual void fadeToStateWithDwell(GameState target, Duration dur) = 0;
    // True while a fade runs; screens that must not react during a fade test it.
    virtual bool FadeActive() const = 0;
};

}  // namespace qv::game

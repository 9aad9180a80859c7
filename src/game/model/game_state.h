#pragma once
// Which screen the game shows.

namespace qv::game {

// The screens. The numbers are stable (5 is unused).
enum GameState : int {
    StateOpening = 0,
    StateMainMenu = 1,
    StateSelect = 2,
    StatePrepare = 3,
    StateSettings = 4,
    StatePlaying = 6,
    StateFailing = 7,
    StateResults = 8,
    StateOnline = 9,
};

}  // namespace qv::game

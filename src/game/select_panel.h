#pragma once
// The information panel of a song select entry as the game fills it in:
// thumbnail, parsed difficulty, offset, online leaderboard and the online
// flag. Song select and the prepare screen draw the same panel.
#include "game/screens/common/info_panel.h"

namespace qv::game {

class Game;

// What drawLeftInfoPanel needs for entry sel. The pointers and the span
// stay valid until the game's next tick.
InfoPanelData SelectedPanelData(Game& g, const library::BeatmapInfo& sel);

}  // namespace qv::game

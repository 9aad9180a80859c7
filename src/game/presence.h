#pragma once
// What the player's profile shows for each screen.
#include "game/game.h"
#include "game/services/presence/ipc_client.h"

namespace qv::game {

// The activity for a screen; selected is the song-select entry (null when
// the selection is outside the list).
presence::Activity PresenceActivity(GameState s, bool paused, const library::BeatmapInfo* selected);

}  // namespace qv::game

#pragma once
// What the game keeps about recordings of plays: whether the running play
// is recorded, the last play's recording (the results screen's Replay
// watches it) and, while one is watched, the recorded settings it runs with.
#include <memory>
#include <string>
#include <vector>

#include "game/play/mods.h"
#include "game/model/game_state.h"
#include "game/play/replay.h"
#include "game/services/replay_writer.h"

namespace qv::game {

struct ReplayDesk {
    bool recording = false;  // the running play is written when it is left
    bool failed = false;     // the running play failed
    int hitOffset = 0;       // offsets in force for the running play
    int setOffset = 0;
    std::shared_ptr<const play::Replay> last;  // the last recorded play
    std::string lastMapPath;
    bool fromServer = false;  // last came from the server: Escape goes back to where it was asked for
    GameState serverFrom = StateSelect;
    // Watching: the recording's modifiers for the play's ticks.
    std::vector<play::ModOption> mods;
    services::ReplayWriter writer;
};

}  // namespace qv::game

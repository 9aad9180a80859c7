/*
 * Holds one row per screen state and finds a state's row with a linear scan.
 */
#include "game/screen_table.h"

#include <array>

#include "game/game.h"

namespace qv::game {

namespace {

// Playing and failing share bindPlayingDraw. Only opening is whole-frame, and only settings and
// online have an opening step. Each state appears once, so the first match is the only one.
const ScreenRow kScreens[] = {
    {StateOpening, bindOpeningUpdate, bindOpeningDraw, true},
    {StateMainMenu, bindMainMenuUpdate, bindMainMenuDraw},
    {StateSettings, bindSettingsUpdate, bindSettingsDraw, false, openSettingsScreen},
    {StatePlaying, bindPlayingUpdate, bindPlayingDraw},
    {StateOnline, bindOnlineUpdate, bindOnlineDraw, false, openOnlineScreen},
    {StateFailing, bindFailingUpdate, bindPlayingDraw},
    {StateSelect, bindSelectUpdate, bindSelectDraw},
    {StateResults, bindResultsUpdate, bindResultsDraw},
    {StatePrepare, bindPrepareUpdate, bindPrepareDraw},
};

}  // namespace

const ScreenRow* FindScreen(GameState s) {
    for (const auto& row : kScreens) {
        if (row.state == s) return &row;
    }
    // A state with no row: the caller runs nothing for it.
    return nullptr;
}

}  // namespace qv::game

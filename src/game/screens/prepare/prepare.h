#pragma once
// The prepare screen between song select and play: the difficulty's
// information panel, the modifier grid, and Back, Reset and Play.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "game/screens/common/backgrounds.h"
#include "game/play/mods.h"
#include "game/screens/screen.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

struct PrepareState {
    int prepareSel = 0;    // the modifier the keyboard acts on
    int prepareFocus = 0;  // always 0: the grid has the keyboard
    std::vector<play::ModOption> prepareMods = play::DefaultMods();  // kept from play to play
    bool SkipModeCheck = false;  // the console lets other modes play
    int lastW = 0, lastH = 0;    // size the wallpaper was last scaled for
    std::string startBegunFor;   // the .osu path whose play start is being prepared
};

struct PrepLayout {
    platform::Rect left, mods, bar;
    int leaderboardX = 0;
    platform::Rect play;  // the Play button's box
};
PrepLayout computePrepLayout(int W, int H);
// The 88 x 88 cell of modifier i.
platform::Rect modCellRect(const PrepLayout& l, int i);

// What a tick or a frame asks the game to do.
enum class PrepareAction { None, Back, Play };

// One tick: keys, cell clicks and the bar's buttons.
PrepareAction updatePrepare(PrepareState& st, const platform::Input& in, int W, int H);

// One frame; the pointer lights the cell or button under it. drawLeftPanel
// draws the selected difficulty's panel into the given rectangle;
// hasSelection false shows "No beatmap selected." instead.
void drawStatePrepare(platform::Image& screen, PrepareState& st, Backgrounds& bg, const platform::Pointer& pointer,
                      bool hasSelection,
                      const std::function<void(platform::Image&, int x, int y, int w, int h)>& drawLeftPanel);

}  // namespace qv::game

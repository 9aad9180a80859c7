#pragma once
// The pieces song select is drawn from: the list's rows, the difficulty dots
// and their star colours, the reusable list image and the bottom bar.
#include <span>

#include "game/screens/select/list_model.h"
#include "platform/image.h"

namespace qv::game {

// The colour of a star rating: piecewise linear from blue (0) through cyan,
// green, orange, purple and dark blue to black (9 and above). Not a number
// gives black.
platform::Color srToColor(double stars);

// A set's row. thumb may be null (a grey slot is drawn).
void drawGroupRow(platform::Image& dst, int x, int y, int w, int h, bool selected, bool hovered,
                  const BeatmapGroup& group, const platform::Image* thumb);
void drawDiffRow(platform::Image& dst, int x, int y, int w, int h, bool selected, bool hovered,
                 const BeatmapInfo& diff);
// One 16 x 16 square per difficulty, coloured by its stars, 22 px apart; the
// first starts at rightX - 22 x count, all centred on centreY.
void drawDiffDots(platform::Image& dst, int rightX, int centreY, const GroupItems& items);

// The reusable list image of w x h, made again only when the size changed;
// null when w or h is not positive.
platform::Image* ensureListSurf(SelectState& st, int w, int h);

// The bottom bar of a W x H screen with its four buttons (the one under
// (mouseX, mouseY) lit, its label nudged while pressed) and the selected
// difficulty's strip when the screen is wide enough.
void drawSelectBottomBar(platform::Image& dst, int w, int h, int mouseX, int mouseY, bool pressed,
                         const BeatmapInfo& sel);

}  // namespace qv::game

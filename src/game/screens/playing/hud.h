#pragma once
// The heads-up display around and over the lane: key boxes, judgement bar
// with hit-error ticks, health panel, combo, judgement text, score block
// with rank, accuracy and progress ring, the low-health tint, the fail
// overlay and the pause menu. Numbers are formatted into fixed buffers so a
// play frame does not allocate.
#include <cstdint>
#include <string_view>

#include "core/clock.h"
#include "game/play/state.h"
#include "game/screens/screen.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

// Eases the displayed score and health (the health starts at hp when 0).
void easeScoreAndHealth(play::DisplayState& d, const play::RulesState& r, double dt);
// Eases the combo and judgement text scales back to 1.
void easeScales(play::DisplayState& d, double dt);

// Key box geometry and colour for one key.
struct KeyBox {
    int x = 0, y = 0, side = 50;
    platform::Color color;
};
KeyBox keyBoxFor(int W, int H, int which, bool down, double anim);

// Hit-error tick for an offset: x and colour (alpha not applied).
struct ErrorTick {
    double x = 0;
    platform::Color color;
};
ErrorTick errorTickFor(int K, std::int64_t offset, std::int64_t hitPerfect, std::int64_t hitGood);

// Rank and display accuracy (a Good counts a third) for the counts.
struct RankLine {
    const char* rank = "-";
    double accuracy = 0;
    bool any = false;
};
RankLine displayRank(int perfect, int good, int miss);

// Song progress 0..1 at visual time v for a song ending at songEnd.
double songProgress(double v, std::int64_t songEnd);

void drawJudgementBar(platform::Image& s, const platform::Image& barRect);
void drawFailOverlay(platform::Image& s, const play::PlayState& p, TimePoint now);
void drawKeyBoxes(platform::Image& s, const play::PlayState& p);
void drawHitErrors(platform::Image& s, const play::PlayState& p, TimePoint now);
void drawHealthPanel(platform::Image& s, const play::PlayState& p);
void drawCombo(platform::Image& s, const play::PlayState& p);
void drawJudgementText(platform::Image& s, const play::PlayState& p, TimePoint now);
void drawLowHealthTint(platform::Image& s, const play::PlayState& p);
void drawScoreBlock(platform::Image& s, const play::PlayState& p, double progress);

// The pause panel's items: Resume, Restart, Back to Menu.
enum class PauseAction { None, Resume, Restart, BackToMenu };
// Item k's box (and click region) on a W x H screen.
platform::Rect pauseItemRect(int W, int H, int k);
// The menu's input, read in the tick that holds it: the item under the
// pointer becomes the selection, and a left click (or a touch) on an item
// is returned for the caller to carry out.
PauseAction updatePauseMenu(play::PlayState& p, const platform::Input& in, int W, int H);
// Draws the overlay and the panel with the selection highlighted.
void drawPauseMenu(platform::Image& s, const play::PlayState& p);

// A line of whole-pixel width w drawn as parallel 1-pixel lines.
void drawThickLine(platform::Image& s, double x0, double y0, double x1, double y1, double w, platform::Color c);

}  // namespace qv::game

#pragma once
// The heads-up display around and over the lane: key boxes, judgement bar
// with hit-error ticks, health panel, combo, judgement text, score block
// with rank, accuracy and progress ring, the low-health tint, the fail
// overlay and the pause menu. Numbers are formatted into fixed buffers so a
// play frame does not allocate.
#include <cstdint>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "game/play/state.h"
#include "game/screens/screen.h"
#include "platform/image.h"
#include "platform/draw.h"
#include "platform/input.h"

namespace qv::game {

// 1-pixel line segments gathered into one triangle draw.
class LineBatch {
public:
    void Add(double x0, double y0, double x1, double y1, platform::Color c) {
        double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
        if (len <= 0) return;
        double nx = -dy / len * 0.5, ny = dx / len * 0.5;
        int b = int(v_.size());
        v_.push_back({float(x0 + nx), float(y0 + ny), 0, 0, c});
        v_.push_back({float(x1 + nx), float(y1 + ny), 0, 0, c});
        v_.push_back({float(x1 - nx), float(y1 - ny), 0, 0, c});
        v_.push_back({float(x0 - nx), float(y0 - ny), 0, 0, c});
        for (int i : {0, 1, 2, 0, 2, 3}) idx_.push_back(b + i);
    }
    void Flush(platform::Image& s) {
        if (!v_.empty()) platform::FillTriangles(s, v_, idx_);
        v_.clear();
        idx_.clear();
    }

private:
    std::vector<platform::Vertex> v_;  // kept between frames by its owner: no allocation once grown
    std::vector<int> idx_;
};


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
void drawHealthPanel(platform::Image& s, const play::PlayState& p, LineBatch& lines);
void drawCombo(platform::Image& s, const play::PlayState& p);
void drawJudgementText(platform::Image& s, const play::PlayState& p, TimePoint now);
void drawLowHealthTint(platform::Image& s, const play::PlayState& p);
void drawScoreBlock(platform::Image& s, const play::PlayState& p, double progress, LineBatch& lines);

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


}  // namespace qv::game

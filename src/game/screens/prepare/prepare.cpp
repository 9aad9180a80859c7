/*
 * Runs the prepare screen's input and drawing from one shared layout. computePrepLayout splits the
 * screen into the left information panel, the modifier panel, a leaderboard column and the bottom
 * bar. modCellRect places the modifiers in a four-column grid inside the modifier panel.
 * updatePrepare reads keys and clicks on each tick, toggling prepareMods in place and returning
 * Back or Play for the caller to act on. drawStatePrepare paints the same rectangles, so hover
 * highlights match the hit tests. Both functions recompute the layout from W and H, so nothing
 * about the layout is cached between calls.
 */
#include "game/screens/prepare/prepare.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "platform/draw.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

using platform::Key;

constexpr platform::Color kWhite{255, 255, 255, 255};
constexpr platform::Color kOutline{0, 0, 0, 160};

// Half-open test: a point on maxX or maxY is outside.
bool inside(const platform::Rect& r, int x, int y) { return x >= r.minX && x < r.maxX && y >= r.minY && y < r.maxY; }

// Back and Reset take x 16..145 / 156..285 and y H-74..H-15, ends included.
platform::Rect barButton(int i, int H) { return {16 + 140 * i, H - 74, 16 + 140 * i + 130, H - 14}; }

// Nothing is drawn when the font is absent.
void outlined(platform::Image& s, platform::Face* f, std::string_view text, double x, double y, platform::Color c,
              platform::Color outline, float w) {
    if (f) ui::DrawTextWithOutline(s, text, *f, float(x), float(y), c, outline, w);
}

// An index outside the list, such as cellAt's -1, is ignored.
void toggle(PrepareState& st, int i) {
    if (i >= 0 && std::size_t(i) < st.prepareMods.size())
        st.prepareMods[std::size_t(i)].Enabled = !st.prepareMods[std::size_t(i)].Enabled;
}

void resetMods(PrepareState& st) {
    for (auto& m : st.prepareMods) m.Enabled = false;
}

// Returns the first cell under the point, or -1. Cells are 88 px wide on a 114 px pitch, so no two
// overlap.
int cellAt(const PrepareState& st, const PrepLayout& l, int x, int y) {
    for (int i = 0; i < int(st.prepareMods.size()); ++i) {
        if (inside(modCellRect(l, i), x, y)) return i;
    }
    return -1;
}

void drawBottomBar(platform::Image& s, const PrepLayout& l, int W, int H, const platform::Pointer& pointer) {
    platform::FillRect(s, 0, float(H - 88), float(W), 88, {18, 8, 30, 200});
    platform::FillRect(s, 0, float(H - 89), float(W), 1, {255, 255, 255, 28});
    static constexpr const char* kLabels[2] = {"Back", "Reset"};
    for (int i = 0; i < 2; ++i) {
        platform::Rect r = barButton(i, H);
        bool hover = inside(r, pointer.x, pointer.y);
        // The 130 x 60 box is the same one barButton hit-tests.
        ui::DrawNineSliceBox(s, float(r.minX), float(r.minY), 130, 60, 16,
                             hover ? platform::Color{70, 24, 120, 240} : platform::Color{40, 12, 68, 230},
                             assets::ButtonSlices);
        if (!assets::Gameplay18) continue;
        auto b = assets::Gameplay18->Measure(kLabels[i]);
        // Centres the label: x = minX + (130 - text width) / 2.
        outlined(s, assets::Gameplay18.get(), kLabels[i], r.minX + (130 - b.Width()) / 2.0,
                 r.minY + (60 + b.Height()) / 2.0 - 2, kWhite, kOutline, 2);
    }
    bool hover = inside(l.play, pointer.x, pointer.y);
    // The 260 x 72 box is l.play, the same rectangle updatePrepare tests for clicks.
    ui::DrawNineSliceBox(s, float(l.play.minX), float(l.play.minY), 260, 72, 22,
                         hover ? platform::Color{129, 41, 214, 255} : platform::Color{92, 25, 142, 255},
                         assets::ButtonSlices);
    if (assets::Gameplay32) {
        auto b = assets::Gameplay32->Measure("Play");
        outlined(s, assets::Gameplay32.get(), "Play", l.play.minX + (260 - b.Width()) / 2.0,
                 l.play.minY + (72 + b.Height()) / 2.0 - 6, {255, 147, 9, 255}, {0, 0, 56, 255}, 2);
    }
}

}  // namespace

// Worked case W = 1280, H = 720: LW = 512, MW = max(380, trunc(0.6 * 720)) = 432. That gives left
// x 16..528, mods x 544..976, leaderboardX 1008, panels y 16..610, and Play at 1004..1264 by
// 640..712.
PrepLayout computePrepLayout(int W, int H) {
    PrepLayout l;
    int LW = int(std::trunc(0.4 * W));
    int MW = std::max(380, int(std::trunc(0.6 * (W - LW - 48))));
    l.left = {16, 16, 16 + LW, 16 + H - 126};
    l.mods = {LW + 32, 16, LW + 32 + MW, 16 + H - 126};
    l.leaderboardX = LW + MW + 48;
    l.bar = {0, H - 88, W, H};
    l.play = {W - 276, H - 80, W - 16, H - 8};
    return l;
}

platform::Rect modCellRect(const PrepLayout& l, int i) {
    // Four columns: i = 5 gives column 1, row 1, so the cell's corner is at (minX + 198, minY +
    // 264).
    int c = i % 4, r = i / 4;
    int x = l.mods.minX + 114 * c + 84, y = l.mods.minY + 114 * r + 150;
    return {x, y, x + 88, y + 88};
}

PrepareAction updatePrepare(PrepareState& st, const platform::Input& in, int W, int H) {
    // Escape wins outright; nothing else in the tick is applied.
    if (in.IsKeyJustPressed(Key::Escape)) return PrepareAction::Back;
    const int n = int(st.prepareMods.size());
    if (st.prepareFocus == 0 && n > 0) {
        // The clamp keeps the selection valid if the list shrank. The arrows wrap: Left at 0 with
        // 8 modifiers goes to 7.
        st.prepareSel = std::clamp(st.prepareSel, 0, n - 1);
        if (in.IsKeyJustPressed(Key::ArrowLeft)) st.prepareSel = (st.prepareSel + n - 1) % n;
        if (in.IsKeyJustPressed(Key::ArrowRight)) st.prepareSel = (st.prepareSel + 1) % n;
        if (in.IsKeyJustPressed(Key::Space)) toggle(st, st.prepareSel);
    }
    const PrepLayout l = computePrepLayout(W, H);
    const bool click = in.IsMouseJustPressed(platform::MouseButton::Left);
    if (click) {
        // A clicked cell also becomes the keyboard selection.
        if (int i = cellAt(st, l, in.mouseX, in.mouseY); i >= 0) {
            st.prepareSel = i;
            toggle(st, i);
        }
    }
    if (in.IsKeyJustPressed(Key::R)) resetMods(st);
    // Enter and P both start: Space is the toggle, so Enter needs no second meaning.
    if (in.IsKeyJustPressed(Key::P) || in.IsKeyJustPressed(Key::Enter) || in.IsKeyJustPressed(Key::NumpadEnter))
        return PrepareAction::Play;
    // Bar buttons respond only to clicks at or below the bar's top. Reset does not return, so it
    // falls through to None.
    if (click && in.mouseY >= H - 88) {
        if (inside(barButton(0, H), in.mouseX, in.mouseY)) return PrepareAction::Back;
        if (inside(barButton(1, H), in.mouseX, in.mouseY)) resetMods(st);
        if (inside(l.play, in.mouseX, in.mouseY)) return PrepareAction::Play;
    }
    return PrepareAction::None;
}

void drawStatePrepare(platform::Image& s, PrepareState& st, Backgrounds& bg, const platform::Pointer& pointer,
                      bool hasSelection,
                      const std::function<void(platform::Image&, int, int, int, int)>& drawLeftPanel) {
    const int W = s.Width(), H = s.Height();
    // The wallpaper is rescaled only when the screen size changes.
    if (W != st.lastW || H != st.lastH) {
        bg.useMenuWallpaper(W, H);
        st.lastW = W;
        st.lastH = H;
    }
    bg.DrawBackground(s, 0.35);
    platform::FillRect(s, 0, 0, float(W), float(H), {20, 10, 30, 120});
    // Without a selection, only the dimmed background and this message are drawn.
    if (!hasSelection) {
        outlined(s, assets::Gameplay18.get(), "No beatmap selected.", 40, 40, kWhite, kOutline, 2);
        return;
    }
    const PrepLayout l = computePrepLayout(W, H);
    if (drawLeftPanel) drawLeftPanel(s, l.left.minX, l.left.minY, l.left.Dx(), l.left.Dy());

    const int MX = l.mods.minX, MY = l.mods.minY, MW = l.mods.Dx();
    ui::DrawNineSliceBox(s, float(MX), float(MY), float(MW), float(l.mods.Dy()), 24, {28, 10, 46, 200},
                         assets::ButtonSlices);
    if (assets::Gameplay32) {
        auto b = assets::Gameplay32->Measure("mods");
        outlined(s, assets::Gameplay32.get(), "mods", MX + (MW - b.Width()) / 2.0, MY + b.Height() + 22, kWhite,
                 kOutline, 3);
    }
    // The inner box is 120 px shorter than the panel, starting 90 px below its top.
    ui::DrawNineSliceBox(s, float(MX + 24), float(MY + 90), float(MW - 48), float(H - 126 - 120), 18,
                         {40, 0, 60, 180}, assets::ButtonSlices);
    for (int i = 0; i < int(st.prepareMods.size()); ++i) {
        platform::Rect r = modCellRect(l, i);
        bool on = st.prepareMods[std::size_t(i)].Enabled, hover = inside(r, pointer.x, pointer.y);
        // Enabled cells are brighter than disabled ones, and hover lifts each state one step
        // further.
        platform::Color c = on ? (hover ? platform::Color{149, 61, 234, 255} : platform::Color{129, 41, 214, 255})
                               : (hover ? platform::Color{110, 35, 175, 220} : platform::Color{70, 25, 120, 190});
        ui::DrawNineSliceBox(s, float(r.minX), float(r.minY), 88, 88, 12, c, assets::ButtonSlices);
        std::string_view id = st.prepareMods[std::size_t(i)].ID;
        // Only the first four characters of the ID are drawn, to fit the 88 px cell.
        id = id.substr(0, 4);
        if (!assets::Gameplay18) continue;
        auto b = assets::Gameplay18->Measure(id);
        outlined(s, assets::Gameplay18.get(), id, r.minX + (88 - b.Width()) / 2.0, r.minY + (88 + b.Height()) / 2.0 - 4,
                 kWhite, kOutline, 2);
    }
    if (assets::Gameplay32) {
        auto b = assets::Gameplay32->Measure("leaderboard");
        outlined(s, assets::Gameplay32.get(), "leaderboard", l.leaderboardX, 16 + b.Height() + 22, kWhite, kOutline, 3);
    }
    drawBottomBar(s, l, W, H, pointer);
}

}  // namespace qv::game

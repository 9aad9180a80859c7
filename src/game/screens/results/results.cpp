/*
 * Builds the results screen. resultsGrade maps an accuracy percentage to a letter, and
 * resultsLayout sizes the panels from the screen size. drawStateResults paints the grade, three
 * stat cells and the judgement counts from a ResultsView. updateResults maps Enter, R, V and
 * bottom-bar clicks to actions. Both the drawing and the click handling use buttonUnder and
 * kButtonX, so the hovered button and the clicked button are always the same box. When a font is
 * absent, the text helpers skip drawing and measure returns empty bounds, so positions can still
 * be computed.
 */
#include "game/screens/results/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/screens/common/text_fit.h"
#include "platform/draw.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

constexpr platform::Color kWhite{255, 255, 255, 255};
constexpr platform::Color kOutline{0, 0, 0, 160};

void outlined(platform::Image& s, platform::Face* face, std::string_view text, double x, double y,
              platform::Color c, float width = 2) {
    if (!face) return;
    ui::DrawTextWithOutline(s, text, *face, float(x), float(y), c, kOutline, width);
}

platform::TextBounds measure(platform::Face* face, std::string_view text) {
    // Empty bounds for a null face let callers centre text without checking the font.
    return face ? face->Measure(text) : platform::TextBounds{};
}

// Bottom-bar buttons: x of each box; each is 130 wide, from H - 74 to H - 14.
constexpr int kButtonX[3] = {16, 156, 296};
constexpr const char* kButtonLabel[3] = {"Back", "Retry", "Replay"};

// Hit area is y H-74..H-15 and x 16..145, 156..285 or 296..425; a point in the 10 px gaps between
// buttons gets -1.
int buttonUnder(int x, int y, int H) {
    if (y < H - 74 || y >= H - 14) return -1;
    for (int i = 0; i < 3; ++i) {
        if (x >= kButtonX[i] && x < kButtonX[i] + 130) return i;
    }
    return -1;
}

void drawBottomBar(platform::Image& s, int W, int H, const platform::Pointer& pointer) {
    platform::FillRect(s, 0, float(H - 88), float(W), 88, {18, 8, 30, 200});
    platform::FillRect(s, 0, float(H - 89), float(W), 1, {255, 255, 255, 28});
    // The hint box starts at x 436, right of the third button, which ends at 426. It is drawn only
    // when it would be wider than 180 px.
    if (W - 452 > 180)
        ui::DrawNineSliceBox(s, 436, float(H - 78), float(W - 452), 68, 14, {28, 10, 46, 160}, assets::ButtonSlices);
    int hover = buttonUnder(pointer.x, pointer.y, H);
    for (int i = 0; i < 3; ++i) {
        platform::Color c = i == hover ? platform::Color{70, 24, 120, 240} : platform::Color{40, 12, 68, 230};
        ui::DrawNineSliceBox(s, float(kButtonX[i]), float(H - 74), 130, 60, 16, c, assets::ButtonSlices);
        if (!assets::Gameplay18) continue;
        auto b = assets::Gameplay18->Measure(kButtonLabel[i]);
        assets::Gameplay18->Draw(s, kButtonLabel[i], float(kButtonX[i] + (130 - b.Width()) / 2.0),
                                 float(H - 74 + (60 + b.Height()) / 2.0 - 2), kWhite);
    }
    if (assets::Gameplay14)
        assets::Gameplay14->Draw(s, "Press Enter to return \xE2\x80\xA2 Press R to retry", 448, float(H - 40), kWhite);
}

}  // namespace

// Thresholds are inclusive and checked from the top: 99.5 gives SS, 97.99 gives A, 79.9 gives D.
const char* resultsGrade(double a) {
    return a >= 99.5 ? "SS" : a >= 98 ? "S" : a >= 94 ? "A" : a >= 90 ? "B" : a >= 80 ? "C" : "D";
}

// Worked case W = 1280, H = 720: d = 600, e = 192, f = 156 (both inside their clamps), and o =
// trunc(0.58 * 1248) = 723.
ResultsLayout resultsLayout(int W, int H) {
    int d = H - 120;
    ResultsLayout l;
    l.e = std::clamp(int(std::trunc(0.32 * d)), 140, 260);
    l.f = std::clamp(int(std::trunc(0.26 * d)), 120, 220);
    l.o = int(std::trunc(0.58 * (W - 32)));
    return l;
}

ResultsAction updateResults(const platform::Input& in, int W, int H) {
    (void)W;
    if (in.IsKeyJustPressed(platform::Key::Enter)) return ResultsAction::Back;
    if (in.IsKeyJustPressed(platform::Key::R)) return ResultsAction::Retry;
    if (in.IsKeyJustPressed(platform::Key::V)) return ResultsAction::Replay;
    // A click counts only inside the bar's band at or below H - 88; buttonUnder then narrows it to
    // a button.
    if (!in.IsMouseJustPressed(platform::MouseButton::Left) || in.mouseY < H - 88) return ResultsAction::None;
    switch (buttonUnder(in.mouseX, in.mouseY, H)) {
        case 0: return ResultsAction::Back;
        case 1: return ResultsAction::Retry;
        case 2: return ResultsAction::Replay;
        default: return ResultsAction::None;
    }
}

void drawStateResults(platform::Image& s, const ResultsView& v, Backgrounds& bg, const platform::Pointer& pointer) {
    const int W = s.Width(), H = s.Height();
    bg.useMenuWallpaper(W, H);
    bg.DrawBackground(s, 0);
    const ResultsLayout l = resultsLayout(W, H);
    const auto& slices = assets::ButtonSlices;

    ui::DrawNineSliceBox(s, 16, 16, float(l.o), float(l.e), 24, {28, 10, 46, 220}, slices);
    ui::DrawNineSliceBox(s, 16, float(l.e + 32), float(l.o), float(l.f), 20, {36, 12, 60, 200}, slices);
    ui::DrawNineSliceBox(s, float(l.o + 32), 16, float(W - l.o - 48), float(H - 120), 20, {36, 12, 60, 200}, slices);

    char buf[64];
    // Grade and accuracy.
    const char* grade = resultsGrade(v.accuracy);
    auto gb = measure(assets::Gameplay48.get(), grade);
    // t places the grade about halfway down the top panel; the accuracy line sits 24 px below the
    // grade.
    double t = l.e / 2.0 - gb.Height() / 2.0;
    outlined(s, assets::Gameplay48.get(), grade, (l.o - gb.Width()) / 2.0 + 16, t + 10, {255, 230, 140, 255}, 3);
    std::snprintf(buf, sizeof buf, "%.2f%% ACCURACY", v.accuracy);
    auto ab = measure(assets::Gameplay18.get(), buf);
    outlined(s, assets::Gameplay18.get(), buf, (l.o - ab.Width()) / 2.0 + 16, t + gb.Height() + 24, kWhite);

    // Stats cells.
    const int cw = (l.o - 32) / 3, y0 = l.e + 32;
    std::string score = fmtComma(v.score);
    char combo[32], acc[32];
    std::snprintf(combo, sizeof combo, "%lldx", static_cast<long long>(v.maxCombo));
    std::snprintf(acc, sizeof acc, "%.2f%%", v.accuracy);
    struct Cell {
        const char* label;
        std::string_view value;
        platform::Face* font;
        platform::Color color;
    };
    const Cell cells[3] = {{"SCORE", score, assets::Gameplay32.get(), kWhite},
                           {"MAX COMBO", combo, assets::Gameplay32.get(), {255, 230, 140, 255}},
                           {"ACCURACY", acc, assets::Gameplay18.get(), {255, 140, 220, 255}}};
    for (int i = 0; i < 3; ++i) {
        // Cells are cw wide with 16 px gaps: with o = 723, cw = 230 and cells start at x 34, 280
        // and 526.
        int x = 34 + i * (cw + 16);
        auto lb = measure(assets::Gameplay14.get(), cells[i].label);
        outlined(s, assets::Gameplay14.get(), cells[i].label, x + (cw - lb.Width()) / 2.0, y0 + 36, {220, 220, 220, 255});
        auto vb = measure(cells[i].font, cells[i].value);
        outlined(s, cells[i].font, cells[i].value, x + (cw - vb.Width()) / 2.0, y0 + l.f / 2.0 + vb.Height() / 2.0,
                 cells[i].color);
    }

    // Judgements.
    outlined(s, assets::Gameplay18.get(), "JUDGEMENTS", l.o + 52, 50, kWhite);
    struct Row {
        const char* label;
        int count;
        int y;
        platform::Color color;
    };
    const Row rows[3] = {{"PERFECT", v.perfect, 100, {180, 240, 255, 255}},
                         {"GOOD", v.good, 136, {255, 190, 140, 255}},
                         {"MISS", v.miss, 172, {255, 120, 120, 255}}};
    for (const Row& r : rows) {
        outlined(s, assets::Gameplay18.get(), r.label, l.o + 60, r.y, r.color);
        std::string n = fmtComma(r.count);
        auto nb = measure(assets::Gameplay18.get(), n);
        // Counts are right-aligned to x = W - 44, inside the right panel's edge.
        outlined(s, assets::Gameplay18.get(), n, W - 16 - 28 - nb.Width(), r.y, kWhite);
    }

    drawBottomBar(s, W, H, pointer);
}

}  // namespace qv::game

/*
 * Draws the playing screen's heads-up display from a play::PlayState, and eases the display values
 * it reads toward their targets by the frame time dt. Pure helpers compute geometry, colours and
 * text, so drawing and input agree. pauseItemRect serves both updatePauseMenu's click regions and
 * drawPauseMenu's buttons, so clicks land on what is drawn. Most drawing goes straight to the
 * screen image. Thin lines and arcs are gathered into a caller-owned LineBatch and flushed before
 * the fills and text that must sit on top of them.
 */
#include "game/screens/playing/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "assets/fonts.h"
#include "assets/images.h"
#include "platform/draw.h"
#include "platform/font.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

constexpr platform::Color kWhite{255, 255, 255, 255};
constexpr platform::Color kPanelLine{220, 220, 220, 200};
constexpr platform::Color kBackdrop{18, 20, 24, 110};

// Gives the fraction of the remaining gap closed in dt, independent of frame rate. Rate 8 at dt =
// 1/60 gives about 0.125.
double ease(double rate, double dt) { return 1 - std::exp(-rate * dt); }

platform::Color lerpColor(platform::Color a, platform::Color b, double w) {
    // Each channel is rounded half up. For x = 110, y = 180, w = 0.35: 110 + 24.5 + 0.5 = 135.
    auto ch = [w](int x, int y) { return std::uint8_t(std::trunc(x + (y - x) * w + 0.5)); };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

void fillQuad(platform::Image& s, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
              double y3, platform::Color c) {
    const platform::Vertex v[4] = {{float(x0), float(y0), 0, 0, c},
                                   {float(x1), float(y1), 0, 0, c},
                                   {float(x2), float(y2), 0, 0, c},
                                   {float(x3), float(y3), 0, 0, c}};
    // The quad is split into two triangles, 0-1-2 and 0-2-3, so the corners must be given in order
    // around the quad.
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    platform::FillTriangles(s, v, idx);
}

void addThickLine(LineBatch& b, double x0, double y0, double x1, double y1, double w, platform::Color c) {
    double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len <= 0) return;
    // (nx, ny) is the unit normal. The width becomes lround(w) parallel 1-px lines centred on the
    // segment, so w = 2 gives offsets -0.5 and +0.5. A zero-length segment adds nothing.
    double nx = -dy / len, ny = dx / len;
    long n = std::lround(w);
    for (long i = 0; i < n; ++i) {
        double o = double(i) - double(n - 1) / 2;
        b.Add(x0 + nx * o, y0 + ny * o, x1 + nx * o, y1 + ny * o, c);
    }
}

void addArcRing(LineBatch& b, double cx, double cy, double r, double thick, double a0, double a1,
                platform::Color c) {
    // The segment count grows with the radius: r = 28 gives trunc(75.2) = 75 segments per ring.
    int n = std::max(32, int(std::trunc(64 + 0.4 * r)));
    // The thickness becomes 2h+1 concentric 1-px rings: thick 6 gives h = 3, so seven rings at
    // radii r-3 to r+3.
    int h = std::max(1, int(std::lround(thick / 2)));
    for (int i = -h; i <= h; ++i) {
        double rr = r + i;
        double px = cx + rr * std::cos(a0), py = cy + rr * std::sin(a0);
        for (int k = 1; k <= n; ++k) {
            double a = a0 + (a1 - a0) * k / n;
            double qx = cx + rr * std::cos(a), qy = cy + rr * std::sin(a);
            b.Add(px, py, qx, qy, c);
            px = qx;
            py = qy;
        }
    }
}

// The height is ascent plus descent only, with no line gap.
int lineHeight(platform::Face& f) { return f.Metrics().ascent + f.Metrics().descent; }

// Draws a text with its dot at the origin through geo.
void drawScaled(platform::Face& f, platform::Image& s, std::string_view text, double preX, double preY, double scale,
                double x, double y, platform::Color c) {
    // The pre-offset is scaled along with the glyphs and the final translate comes last, so the
    // point (x, y) stays fixed while the scale changes.
    platform::GeoM g;
    g.Translate(preX, preY);
    g.Scale(scale, scale);
    g.Translate(x, y);
    f.DrawTransformed(s, text, g, c);
}

}  // namespace

void easeScoreAndHealth(play::DisplayState& d, const play::RulesState& r, double dt) {
    d.displayScore += (double(r.score) - d.displayScore) * ease(8, dt);
    // An hpTween of exactly 0 counts as unset and jumps to the current hp instead of easing up
    // from empty.
    if (d.hpTween == 0) d.hpTween = r.hp;
    d.hpTween += (r.hp - d.hpTween) * ease(10, dt);
}

void easeScales(play::DisplayState& d, double dt) {
    d.comboAnimScale += (1 - d.comboAnimScale) * ease(15, dt);
    d.feedbackScale += (1 - d.feedbackScale) * ease(12, dt);
}

KeyBox keyBoxFor(int W, int H, int which, bool down, double anim) {
    // anim from 0 to 1 grows the box by up to 6 px. Subtracting g/2 from x and y grows it about
    // its centre.
    int g = int(std::lround(6 * anim));
    KeyBox b;
    b.side = 50 + g;
    b.x = W - 60 - g / 2;
    b.y = (H - 160) / 2 + 60 * which - g / 2;
    const platform::Color base{110, 0, 150, 255}, lit{180, 40, 220, 255};
    // A pressed key or a fading animation is lit at least 35 % of the way to the lit colour: anim
    // 0.1 still gives a weight of 0.35.
    if (down || anim > 0) b.color = lerpColor(base, lit, std::clamp(std::max(anim, 0.35), 0.0, 1.0));
    else b.color = base;
    return b;
}

ErrorTick errorTickFor(int K, std::int64_t o, std::int64_t hitPerfect, std::int64_t hitGood) {
    // Guards the division when hitGood is 0 or negative.
    double hg = hitGood > 0 ? double(hitGood) : 1;
    ErrorTick t;
    // Maps an offset to ±150 px around K and clamps it there. With hitGood 100, an offset of 50
    // lands 75 px right.
    t.x = K - 1 + std::clamp(double(o) * 150.0 / hg, -150.0, 150.0);
    std::int64_t a = o < 0 ? -o : o;
    // Green needs the offset within both hitPerfect and half of hitGood; within half of hitGood it
    // is yellow, beyond it red. With hitGood 100 and hitPerfect 40, an offset of 45 is yellow and
    // 60 is red.
    if (a <= hitPerfect && a <= hitGood / 2) t.color = {0, 255, 0, 255};
    else if (a <= hitGood / 2) t.color = {255, 255, 0, 255};
    else t.color = {255, 0, 0, 255};
    return t;
}

RankLine displayRank(int P, int G, int M) {
    RankLine r;
    int N = P + G + M;
    if (N <= 0) return r;
    r.any = true;
    // Perfect weighs 300, Good 100 and Miss 0, scaled to percent. For P = 8, G = 2, M = 0:
    // 2600/3000 gives 86.67 %, rank B.
    r.accuracy = (100.0 * G + 300.0 * P) / (300.0 * N) * 100;
    double a = r.accuracy;
    r.rank = a >= 100 ? "SS" : a >= 95 ? "S" : a >= 90 ? "A" : a >= 80 ? "B" : a >= 70 ? "C" : a >= 60 ? "D" : "F";
    return r;
}

double songProgress(double v, std::int64_t songEnd) {
    // A song end below 1 would divide by zero or a negative, so progress stays 0.
    if (songEnd < 1) return 0;
    return std::clamp(v / double(songEnd), 0.0, 1.0);
}

void drawJudgementBar(platform::Image& s, const platform::Image& barRect) {
    int K = s.Width() / 2, H = s.Height();
    platform::DrawImageOptions o;
    // The bar image's left edge sits 150 px left of centre, matching the ±150 px tick range. The
    // 2-px white line marks a zero offset.
    o.geo.Translate(K - 150, H - 40);
    s.DrawImage(barRect, o);
    platform::FillRect(s, float(K), float(H - 40), 2, 40, kWhite);
}

void drawFailOverlay(platform::Image& s, const play::PlayState& p, TimePoint now) {
    int W = s.Width(), H = s.Height(), K = W / 2;
    double t = ToSeconds(now - p.failStartTime);
    // Black fades to opaque over 2.5 s, capped at 255; the max guards a negative elapsed time.
    int a = std::min(255, int(t / 2.5 * 255));
    platform::FillRect(s, 0, 0, float(W), float(H), {0, 0, 0, std::uint8_t(std::max(0, a))});
    if (!assets::Regular48) return;
    auto b = assets::Regular48->Measure("You Failed");
    assets::Regular48->Draw(s, "You Failed", float(K - b.Width() / 2.0), float(H / 2.0 - b.Height() / 2.0), kWhite);
}

void drawKeyBoxes(platform::Image& s, const play::PlayState& p) {
    int W = s.Width(), H = s.Height();
    for (int k = 0; k < 2; ++k) {
        bool down = k == 0 ? p.K1Down : p.K2Down;
        double anim = k == 0 ? p.K1Anim : p.K2Anim;
        std::int64_t count = k == 0 ? p.K1Count : p.K2Count;
        KeyBox b = keyBoxFor(W, H, k, down, anim);
        ui::DrawNineSliceBox(s, float(b.x), float(b.y), float(b.side), float(b.side), 12, b.color,
                             assets::ButtonSlices);
        if (!assets::Regular18) continue;
        char buf[32];
        // Shows the press count once there is any press, otherwise the key's label.
        if (count > 0) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(count));
        else std::snprintf(buf, sizeof buf, "%s", k == 0 ? "K1" : "K2");
        auto tb = assets::Regular18->Measure(buf);
        assets::Regular18->Draw(s, buf, float(b.x + (b.side - tb.Width()) / 2.0),
                                float(b.y + (b.side + tb.Height()) / 2.0 - 2), {255, 240, 255, 255});
    }
}

void drawHitErrors(platform::Image& s, const play::PlayState& p, TimePoint now) {
    int K = s.Width() / 2, H = s.Height();
    double sum = 0;
    for (std::size_t i = 0; i < p.TimingOffsets.size(); ++i) sum += double(p.TimingOffsets[i].Offset);
    // The printed mean covers every stored offset, not only the ticks still fading. %+ always
    // prints the sign.
    double mean = p.TimingOffsets.empty() ? 0 : sum / double(p.TimingOffsets.size());
    if (assets::Regular18) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%+0.1fms", mean);
        auto b = assets::Regular18->Measure(buf);
        // Subtracting minX centres the drawn ink instead of the advance box.
        assets::Regular18->Draw(s, buf, float(K - b.Width() / 2.0 - b.minX), float(H - 50), kWhite);
    }
    for (std::size_t i = 0; i < p.TimingOffsets.size(); ++i) {
        const auto& e = p.TimingOffsets[i];
        double age = ToSeconds(now - e.Time);
        // Each tick fades linearly over 2 s and is skipped afterwards.
        if (age >= 2) continue;
        ErrorTick t = errorTickFor(K, e.Offset, p.hitPerfect, p.hitGood);
        t.color.a = std::uint8_t(std::clamp(std::trunc((1 - age / 2) * 255), 0.0, 255.0));
        platform::FillRect(s, float(t.x), float(H - 40), 2, 40, t.color);
    }
}

void drawHealthPanel(platform::Image& s, const play::PlayState& p, LineBatch& b) {
    int W = s.Width();
    // The panel's slanted right edge ends at x = 255, or at the screen's width if the screen is
    // narrower.
    double xr = std::min(W, 255);
    // Corners go bottom-left, bottom-right at 240, top-right at xr, then top-left, so the right
    // edge slants out as it rises.
    fillQuad(s, 0, 36, 240, 36, xr, 0, 0, 0, kBackdrop);
    addThickLine(b, 0, 36, 240, 36, 2, kPanelLine);
    addThickLine(b, 240, 37, xr, 1, 2, kPanelLine);
    // Flushes the outline before the bar is filled, so the bar draws over it.
    b.Flush(s);
    platform::FillRect(s, 10, 10, 200, 20, {50, 50, 50, 255});
    // The bar is red below 0.3, yellow below 0.6, green otherwise.
    platform::Color bar = p.hpTween < 0.3 ? platform::Color{255, 0, 0, 255}
                          : p.hpTween < 0.6 ? platform::Color{255, 255, 0, 255}
                                            : platform::Color{0, 255, 0, 255};
    // Full health of 1 fills 200 px. The width is truncated to whole pixels, and an empty bar is
    // not drawn.
    double w = std::trunc(200 * p.hpTween);
    if (w > 0) platform::FillRect(s, 10, 10, float(w), 20, bar);
    if (assets::Regular18) assets::Regular18->Draw(s, "HP", 220, 26, kWhite);
}

void drawCombo(platform::Image& s, const play::PlayState& p) {
    if (p.comboCount <= 0 || !assets::Regular32) return;
    char buf[32];
    std::snprintf(buf, sizeof buf, "x%lld", static_cast<long long>(p.comboCount));
    auto b = assets::Regular32->Measure(buf);
    // preY of minus the height with the anchor (20, H-20) makes the combo grow from that corner as
    // comboAnimScale eases back to 1.
    drawScaled(*assets::Regular32, s, buf, 0, -b.Height(), p.comboAnimScale, 20, s.Height() - 20, kWhite);
}

void drawJudgementText(platform::Image& s, const play::PlayState& p, TimePoint now) {
    if (p.feedbackText.empty() || !assets::Gameplay32) return;
    Duration el = now - p.feedbackTime;
    // The judgement shows for 800 ms, while f falls from 1 to 0 and fades both text and outline.
    if (el >= std::chrono::milliseconds(800)) return;
    double f = std::clamp(1 - ToMs(el) / 800.0, 0.0, 1.0);
    platform::Color c = p.feedbackText == "Perfect!" ? platform::Color{60, 220, 120, 255}
                        : p.feedbackText == "Good"   ? platform::Color{230, 190, 70, 255}
                        : p.feedbackText == "Miss"   ? platform::Color{220, 70, 70, 255}
                                                     : kWhite;
    platform::Face& face = *assets::Gameplay32;
    auto b = face.Measure(p.feedbackText);
    int K = s.Width() / 2, H = s.Height();
    // The text is drawn eight times in black at these offsets to form the outline, with alpha at
    // most 160.
    const double off[8][2] = {{-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    platform::Color outline{0, 0, 0, std::uint8_t(std::trunc(160 * f))};
    for (const auto& o : off)
        drawScaled(face, s, p.feedbackText, -b.Width() / 2.0 + o[0], -b.Height() + o[1], p.feedbackScale, K, H - 82,
                   outline);
    c.a = std::uint8_t(std::trunc(255 * f));
    drawScaled(face, s, p.feedbackText, -b.Width() / 2.0, -b.Height(), p.feedbackScale, K, H - 82, c);
}

void drawLowHealthTint(platform::Image& s, const play::PlayState& p) {
    if (!(p.hpTween < 0.4)) return;
    // u runs from 0 at 0.4 health to 1 at none, and the alpha is fillA·u²/5. At hpTween 0 this
    // gives 180/5 = 36; at 0.2, u = 0.5, fillA = 45 and the alpha is 2.25, rounded to 2.
    double u = (0.4 - p.hpTween) / 0.4;
    double fillA = std::trunc(u * u * 180);
    double a = fillA * (u * u / 5);
    if (a <= 0) return;
    platform::FillRect(s, 0, 0, float(s.Width()), float(s.Height()), {255, 0, 0, std::uint8_t(std::lround(a))});
}

void drawScoreBlock(platform::Image& s, const play::PlayState& p, double progress, LineBatch& b) {
    int W = s.Width();
    const double right = W - 96;
    if (!assets::Mono48 || !assets::Regular18) return;
    platform::Face& big = *assets::Mono48;
    platform::Face& small = *assets::Regular18;

    char score[32];
    // Adds 0.5 and truncates, rounding the eased score half up.
    std::snprintf(score, sizeof score, "%lld", static_cast<long long>(std::trunc(p.displayScore + 0.5)));
    RankLine r = displayRank(p.hitPerfectCount, p.hitGoodCount, p.hitMissCount);
    char line[64];
    if (r.any) std::snprintf(line, sizeof line, "%s  %.2f%%", r.rank, r.accuracy);
    else std::snprintf(line, sizeof line, "-  0.00%%");

    auto sb = big.Measure(score);
    auto lb = small.Measure(line);
    int scoreH = lineHeight(big), lineH = lineHeight(small);
    int blockH = scoreH + 8 + lineH;
    // Centres the two-line block vertically on y = 50.
    int top = 50 - blockH / 2;
    // Both lines are right-aligned by their ink extent to x = W-96; L is the further left of the
    // two ink starts.
    double scoreX = right - sb.maxX, lineX = right - lb.maxX;
    double L = std::min(scoreX + sb.minX, lineX + lb.minX);
    double yu = top + blockH + 6;
    // The backdrop's left edge slants by 1 px for each 2.4 px of height, clamped at x = 0.
    double xl = std::max(0.0, L - yu / 2.4);

    fillQuad(s, L, yu, W, yu, W, 0, xl, 0, kBackdrop);
    addThickLine(b, L, yu, W, yu, 2, kPanelLine);
    addThickLine(b, L, yu + 1, xl, 1, 2, kPanelLine);

    // Progress ring: the full circle, then the arc from 12 o'clock clockwise.
    const double cx = W - 56, cy = 48, pi = std::numbers::pi;
    addArcRing(b, cx, cy, 28, 6, 0, 2 * pi, {255, 255, 255, 55});
    const platform::Color arc{129, 41, 214, 220};
    // Screen y grows downward, so increasing angles from -π/2 sweep clockwise from 12 o'clock.
    // Half progress ends the arc at 6 o'clock.
    if (progress > 0) addArcRing(b, cx, cy, 28, 6, -pi / 2, progress * 2 * pi - pi / 2, arc);
    b.Flush(s);
    if (progress > 0) {
        // A 4×4 dot marks the arc's leading end.
        double a = progress * 2 * pi - pi / 2;
        platform::FillRect(s, float(cx + 28 * std::cos(a) - 2), float(cy + 28 * std::sin(a) - 2), 4, 4, arc);
    }

    big.Draw(s, score, float(scoreX), float(top + big.Metrics().ascent), kWhite);
    small.Draw(s, line, float(lineX), float(top + scoreH + 8 + small.Metrics().ascent), kWhite);
}

platform::Rect pauseItemRect(int W, int H, int k) {
    int K = W / 2;
    // Items are 96 px apart. Each is 260 × 72, centred horizontally, and item 1 starts 14 px below
    // the middle.
    int x = K - 130, y = H / 2 + 96 * k - 110;
    return {x, y, x + 260, y + 72};
}

namespace {

struct PauseRegions {
    // Region k carries the value k, which updatePauseMenu maps to an action.
    ClickRegion r[3];
    PauseRegions(int W, int H) {
        for (int k = 0; k < 3; ++k) r[k] = {pauseItemRect(W, H, k), k};
    }
};

}  // namespace

PauseAction updatePauseMenu(play::PlayState& p, const platform::Input& in, int W, int H) {
    const PauseRegions regions(W, H);
    // The selection changes only while the pointer is over an item; otherwise it keeps its last
    // value.
    if (int h = HoverIndex(in, regions.r); h >= 0) p.pauseMenuSelection = h;
    auto [hit, ok] = CheckMouseClickInRegions(in, regions.r);
    if (!ok) return PauseAction::None;
    // Any hit other than 0 or 1 is treated as Back to Menu.
    return hit == 0 ? PauseAction::Resume : hit == 1 ? PauseAction::Restart : PauseAction::BackToMenu;
}

void drawPauseMenu(platform::Image& s, const play::PlayState& p) {
    int W = s.Width(), H = s.Height(), K = W / 2;
    platform::FillRect(s, 0, 0, float(W), float(H), {0, 0, 0, 128});
    ui::DrawNineSliceBox(s, float(K - 180), float(H / 2 - 210), 360, 420, 32, {20, 8, 32, 255}, assets::ButtonSlices);
    if (assets::Gameplay32) {
        auto b = assets::Gameplay32->Measure("Paused");
        assets::Gameplay32->Draw(s, "Paused", float(K - b.Width() / 2.0 - b.minX), float(H / 2 - 174), kWhite);
    }
    static constexpr const char* kItems[3] = {"Resume", "Restart", "Back to Menu"};
    for (int k = 0; k < 3; ++k) {
        const platform::Rect r = pauseItemRect(W, H, k);
        platform::Color c = k == p.pauseMenuSelection ? platform::Color{129, 41, 214, 255}
                                                       : platform::Color{92, 25, 142, 255};
        ui::DrawNineSliceBox(s, float(r.minX), float(r.minY), 260, 72, 32, c, assets::ButtonSlices);
        if (!assets::Gameplay18) continue;
        auto b = assets::Gameplay18->Measure(kItems[k]);
        assets::Gameplay18->Draw(s, kItems[k], float(K - b.Width() / 2.0 - b.minX),
                                 float(H / 2 + 96 * k + (b.Height() + 72) / 2.0 - 112), kWhite);
    }
}

}  // namespace qv::game

/*
 * Draws one frame of the main menu: wallpaper, logo, the four buttons, and a top bar with the
 * clock, date, music controls and the playing song. When idle, it shows a black screen with only
 * the bobbing logo. Drawing also records the bar's control rectangles in MainMenuState, which
 * updateMainMenu reads for clicks. The clock, date and bob helpers depend only on their inputs.
 */
#include <cmath>
#include <numbers>

#include "assets/fonts.h"
#include "assets/images.h"
#include <fmt/format.h>
#include "game/screens/main_menu/main_menu.h"
#include "platform/draw.h"
#include "ui/widgets.h"

namespace qv::game {

using platform::Color;

namespace {

constexpr int kBarHeight = 38;
constexpr Color kWhite{255, 255, 255, 255};

void drawLogo(platform::Image& s, double bob) {
    if (!assets::IconImage) return;
    const auto& img = *assets::IconImage;
    // At 30 % scale, centred across the screen, with its centre 260 px above the screen centre and
    // moved down by bob.
    const double w = img.Width() * 0.3, h = img.Height() * 0.3;
    platform::DrawImageOptions op;
    op.filter = platform::Filter::Linear;
    op.geo.Scale(0.3, 0.3);
    op.geo.Translate(s.Width() / 2 - w / 2, s.Height() / 2 - h / 2 - 260 + bob);
    s.DrawImage(img, op);
}

void drawButtons(platform::Image& s, int selection) {
    static const char* const kLabels[] = {"Play", "Online", "Settings", "Exit"};
    const int W = s.Width(), H = s.Height();
    for (int i = 0; i < 4; ++i) {
        Color tint = i == selection ? Color{129, 41, 214, 255} : Color{92, 25, 142, 255};
        // The same rectangle as MainMenuButtonRect, 360 by 125 from (W/2 - 180, H/2 + 100i - 62),
        // with 32 px slices.
        ui::DrawNineSliceBox(s, float(W / 2 - 180), float(H / 2 + 100 * i - 62), 360, 125, 32, tint,
                             assets::ButtonSlices);
        auto& face = *assets::Gameplay32;
        auto b = face.Measure(kLabels[i]);
        const float x = W / 2.f - b.Width() / 2.f;
        // Centres the label's ink on y = H/2 + 100i; subtracting minY turns the ink's top into a
        // baseline.
        const float base = float(H / 2 + 100 * i) - b.Height() / 2.f - float(b.minY);
        const float o = 5;
        const float offs[8][2] = {{-o, 0}, {o, 0}, {0, -o}, {0, o}, {-o, -o}, {o, -o}, {-o, o}, {o, o}};
        // Eight copies offset by 5 px in dark blue form the outline, drawn first so the orange
        // label lies on top.
        for (const auto& d : offs) face.Draw(s, kLabels[i], x + d[0], base + d[1], {0, 0, 56, 255});
        face.Draw(s, kLabels[i], x, base, {255, 147, 9, 255});
    }
}

// Ends excluded, matching the update's click regions.
bool inside(const platform::Rect& r, int x, int y) { return x >= r.minX && x < r.maxX && y >= r.minY && y < r.maxY; }

// The glyph centred in its square by its ink.
void drawControlGlyph(platform::Image& s, const platform::Rect& r, const char* glyph) {
    auto& face = *assets::Symbols18;
    auto b = face.Measure(glyph);
    // Subtracting the ink's minX and minY centres the glyph by its ink rather than by its origin.
    const float x = r.minX + (r.Dx() - b.Width()) / 2.f - float(b.minX);
    const float y = r.minY + (r.Dy() - b.Height()) / 2.f - float(b.minY);
    ui::DrawTextWithOutline(s, glyph, face, x, y, kWhite, {0, 0, 0, 255}, 2);
}

void drawSongInfo(platform::Image& s, const platform::Rect& area, const library::BeatmapInfo& song) {
    auto& face = *assets::Regular14;
    const int maxW = area.Dx() - 20;
    std::string title = ui::clipEllipsis(face, song.Title, maxW);
    std::string artist = ui::clipEllipsis(face, song.Artist, maxW);
    const int ht = face.Measure(title).Height(), ha = face.Measure(artist).Height();
    // Splits the rest of a 30 px band evenly; with heights 10 and 12, j is 4 and the baselines
    // fall at 17 and 31.
    const int j = (30 - (ht + ha)) / 2;
    const float x = float(area.minX + 10);
    ui::DrawTextWithOutline(s, title, face, x, float(ht + j + 3), {255, 210, 120, 255}, {0, 0, 0, 160}, 2);
    ui::DrawTextWithOutline(s, artist, face, x, float(ht + ha + j + 5), {220, 230, 255, 255}, {0, 0, 0, 160}, 2);
}

}  // namespace

std::string MenuClockText(const std::tm& t) { return fmt::format("{:02d}:{:02d}", t.tm_hour, t.tm_min); }

std::string MenuDateText(const std::tm& t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The double modulo maps any out-of-range field into the tables, so tm_wday -1 gives Sat and
    // tm_mon 13 gives Feb.
    return fmt::format("{}, {} {}", kDays[(t.tm_wday % 7 + 7) % 7], kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday);
}

double IdleBob(double unixSeconds) {
    // 3 px at unixSeconds 0, down to 0 at 0.875 s, up to 6 at 2.625 s, and back to 3 at 3.5 s.
    return (0.5 - 0.5 * std::sin(2 * std::numbers::pi * unixSeconds / 3.5)) * 6;
}

void drawStateMainMenu(platform::Image& s, MainMenuState& st, const MainMenuDrawView& view, Backgrounds& bg) {
    const int W = s.Width(), H = s.Height();
    bg.useMenuWallpaper(W, H);
    bg.DrawBackground(s, 0);
    const double bob = st.idleActive ? IdleBob(view.unixSeconds) : 0;
    drawLogo(s, bob);
    drawButtons(s, st.mainMenuSelection);

    platform::FillRect(s, 0, 0, float(W), kBarHeight, {28, 10, 46, 220});

    // Clock and date on one baseline, centred in the bar.
    auto& clockFace = *assets::Regular18;
    auto& dateFace = *assets::Regular14;
    const std::string clock = MenuClockText(view.local), date = MenuDateText(view.local);
    const int clockW = clockFace.Measure(clock).Width(), dateW = dateFace.Measure(date).Width();
    const auto& cm = clockFace.Metrics();
    const auto& dm = dateFace.Metrics();
    const int A = std::max(cm.ascent, dm.ascent), D = std::max(cm.descent, dm.descent);
    // A shared ascent and descent keep both faces on one baseline; with A 17 and D 5 it is 17 +
    // (38 - 22) / 2 = 25.
    const float baseline = float(A + (kBarHeight - (A + D)) / 2);
    clockFace.Draw(s, clock, float(W - clockW - 16), baseline, kWhite);
    // The date ends 12 px left of the clock, which ends 16 px from the right edge.
    dateFace.Draw(s, date, float(W - clockW - dateW - 28), baseline, {220, 220, 255, 255});

    // Music controls and the song info area; the update clicks what was drawn.
    const int g = W - clockW - dateW - 36;
    st.menuBGMRects = {platform::Rect{22, 0, 60, kBarHeight}, platform::Rect{70, 0, 108, kBarHeight},
                       platform::Rect{118, 0, 156, kBarHeight}, platform::Rect{std::min(g, 166), 3, std::max(g, 166), 35}};
    st.menuBGMRectsDrawn = true;
    // Only the first hovered control gets the shade, and song info (index 3) gets none.
    for (int i = 0; i < 4; ++i) {
        if (!inside(st.menuBGMRects[std::size_t(i)], view.pointerX, view.pointerY)) continue;
        if (i < 3) {
            const auto& r = st.menuBGMRects[std::size_t(i)];
            platform::FillRect(s, float(r.minX), float(r.minY), float(r.Dx()), float(r.Dy()), {0, 0, 0, 40});
        }
        break;
    }
    drawControlGlyph(s, st.menuBGMRects[0], "\u23EE");
    drawControlGlyph(s, st.menuBGMRects[1], view.songPaused ? "\u25B6" : "\u23F8");
    drawControlGlyph(s, st.menuBGMRects[2], "\u23ED");
    if (view.song) drawSongInfo(s, st.menuBGMRects[3], *view.song);

    // Covers everything drawn with opaque black and draws the logo again with the same bob.
    if (st.idleActive) {
        platform::FillRect(s, 0, 0, float(W), float(H), {0, 0, 0, 255});
        drawLogo(s, bob);
    }
}

}  // namespace qv::game

/*
 * Draws a difficulty's panel from an InfoPanelData: the outer box, the artwork, the title lines
 * with the star rating, a stats box and a leaderboard box of at most ten rows. All positions come
 * from the panel's rectangle and the measured Gameplay fonts. panelScoreRow recomputes the row
 * positions drawScores uses, through the same scoresTop, rowTop, scoreRowHeight and stop rule, so
 * panelScoreRowAt hit-tests exactly the rows that were drawn.
 */
#include "game/screens/common/info_panel.h"

#include <algorithm>
#include <cstdio>

#include "assets/fonts.h"
#include "assets/images.h"
#include "beatmap/beatmap.h"
#include "game/screens/common/star_text.h"
#include "game/screens/common/text_fit.h"
#include "platform/draw.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

using platform::Color;
using platform::Face;

constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kOutline{0, 0, 0, 160};
constexpr double k16by9 = 1.7777777777777777;

void text(platform::Image& dst, std::string_view s, Face& f, int x, int y, Color c, float outline) {
    ui::DrawTextWithOutline(dst, s, f, float(x), float(y), c, kOutline, outline);
}

// Drawn so that the text's bounds end at x.
void textRight(platform::Image& dst, std::string_view s, Face& f, int right, int y, Color c, float outline) {
    // Measures the text in f and starts it that far to the left of right.
    text(dst, s, f, right - f.Measure(s).Width(), y, c, outline);
}

std::string fmt1(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// Covers the box with the picture, centred, keeping its aspect; the overflow
// is not clipped.
void drawArtwork(platform::Image& dst, const platform::Image& img, int x, int y, int aw, int ah) {
    // An empty picture is skipped, which also avoids dividing by a zero size.
    if (img.Width() <= 0 || img.Height() <= 0) return;
    double iw = img.Width(), ih = img.Height();
    double s, dx = 0, dy = 0;
    // Wider than 16:9: the height fits and the sides overflow equally. Otherwise the width fits
    // and the top and bottom overflow. Example: a 400x100 picture in a 320x180 box has ratio 4 >
    // 1.78, so s = 1.8, it is drawn 720 wide and dx = -200.
    if (iw / ih > k16by9) {
        s = ah / ih;
        dx = -(iw * s - aw) / 2;
    } else {
        s = aw / iw;
        dy = -(ih * s - ah) / 2;
    }
    platform::DrawImageOptions op;
    op.geo.Scale(s, s);
    op.geo.Translate(x + dx, y + dy);
    op.filter = platform::Filter::Linear;
    dst.DrawImage(img, op);
}

void drawTitles(platform::Image& dst, int x, int y, int w, int aw, const library::BeatmapInfo& info) {
    Face& g18 = *assets::Gameplay18;
    Face& g14 = *assets::Gameplay14;
    // The text column starts 14 px past the artwork's right edge and ends 28 px inside the panel's
    // right edge.
    const int tx = x + aw + 34, tw = w - aw - 62;
    text(dst, ellipsize(g18, info.Title, tw), g18, tx, y + 26, kWhite, 3);
    text(dst, ellipsize(g14, info.Artist, tw), g14, tx, y + 50, {220, 220, 255, 255}, 2);
    text(dst, ellipsize(g14, "mapped by " + info.Creator, tw), g14, tx, y + 68, {180, 220, 255, 255}, 2);
    const StarText stars{g18, SymbolsFor(g18), info.StarRating};
    const int starW = stars.Width();
    // The stars sit 20 px in from the panel's right edge. The version's width leaves room for them
    // on the same line.
    stars.Draw(dst, x + w - 20 - starW, y + 94, {255, 230, 120, 255}, 2);
    text(dst, ellipsize(g18, info.Version, w - aw - starW - 62), g18, tx, y + 94, kWhite, 2);
}

void drawStats(platform::Image& dst, int x, int y2, int w, const InfoPanelData& d) {
    ui::DrawNineSliceBox(dst, float(x + 16), float(y2 + 12), float(w - 32), 96, 14, {40, 0, 60, 200},
                         assets::ButtonSlices);
    const auto& info = *d.info;
    std::string values[5];
    // Parsed values come first. The library's values are used when any one of them is positive.
    // Otherwise each of the four shows a dash. The fifth value is always the local offset.
    if (d.parsed) {
        const auto& p = *d.parsed;
        values[0] = fmt1(p.CircleSize), values[1] = fmt1(p.ApproachRate);
        values[2] = fmt1(p.OverallDifficulty), values[3] = fmt1(p.HPDrainRate);
    } else if (info.CircleSize > 0 || info.ApproachRate > 0 || info.OverallDifficulty > 0 || info.HPDrainRate > 0) {
        values[0] = fmt1(info.CircleSize), values[1] = fmt1(info.ApproachRate);
        values[2] = fmt1(info.OverallDifficulty), values[3] = fmt1(info.HPDrainRate);
    } else {
        for (int i = 0; i < 4; ++i) values[i] = "-";
    }
    values[4] = std::to_string(d.offsetMs) + " ms";

    static constexpr const char* kLabels[5] = {"SZ", "SPD", "DIF", "HP", "LO"};
    Face& g18 = *assets::Gameplay18;
    Face& g14 = *assets::Gameplay14;
    // Five columns across the inner width, each starting L + 6 after the last. Example: w = 464
    // gives L = 80, so columns start every 86 px.
    const int L = (w - 64) / 5;
    for (int i = 0; i < 5; ++i) {
        int m = x + i * (L + 6);
        text(dst, kLabels[i], g14, m + 44, y2 + 72, {220, 220, 220, 255}, 2);
        std::string v = ellipsize(g18, values[i], L - 8);
        int vw = g18.Measure(v).Width();
        // The value starts 76 px into its column, unless that would end it past L + 44; then it
        // moves left so it ends there.
        text(dst, v, g18, m + std::min(76, L + 44 - vw), y2 + 72, kWhite, 2);
    }
}

// The leaderboard box's rows: where row i starts, below the box's title.
constexpr int kScoresTop = 170;  // below the stats' top
constexpr int kScoresBottom = 304;
constexpr std::size_t kScoresShown = 10;

int scoresTop(int y, int w, int h) {
    const ArtworkSize a = panelArtworkSize(w, h);
    // The stats box starts at the artwork's bottom edge (the artwork starts 20 px down), but never
    // less than 100 px below the panel's top.
    return std::max(y + 100, y + a.h + 20);
}

// A row's text stands on the line at p: the row's box starts a line's
// height above it.
int rowTop(int p) { return p - assets::Gameplay18->Measure("0").Height() - 2; }

// One score line plus its accuracy line plus 10 px. It dereferences both fonts, so callers check
// first that they are loaded.
int scoreRowHeight() { return assets::Gameplay18->Measure("0").Height() + assets::Gameplay14->Measure("0").Height() + 10; }

void drawScores(platform::Image& dst, int x, int y2, int w, const InfoPanelData& d) {
    ui::DrawNineSliceBox(dst, float(x + 16), float(y2 + 124), float(w - 32), 200, 14, {36, 12, 60, 200},
                         assets::ButtonSlices);
    Face& g18 = *assets::Gameplay18;
    Face& g14 = *assets::Gameplay14;
    text(dst, "LEADERBOARD", g18, x + 40, y2 + 142, kWhite, 2);

    int p = y2 + kScoresTop;
    // Without scores only the message is drawn, and online picks which of the two texts it is.
    if (d.scores.empty()) {
        const char* msg = d.online ? "No scores yet. Play a round!" : "Offline \xE2\x80\x94 retrying\xE2\x80\xA6";
        text(dst, msg, g14, x + 40, p, {200, 200, 255, 255}, 2);
        return;
    }
    const int h18 = g18.Measure("0").Height();
    const int rowH = scoreRowHeight();
    const int right = x + w - 40;
    const int nameW = (w - 40) / 2 + 120;
    // At most kScoresShown rows. The first row is always drawn, and each later one only if it
    // starts at or above y2 + kScoresBottom, which is the same rule panelScoreRow uses.
    for (std::size_t i = 0; i < d.scores.size() && i < kScoresShown; ++i) {
        const auto& s = d.scores[i];
        // A row with a replay to watch lights up under the pointer or the
        // keyboard focus.
        if (s.ReplayID > 0 && (int(i) == d.focusedRow || int(i) == d.hoveredRow)) {
            // A row that is both focused and hovered gets the stronger focus fill.
            const Color fill = int(i) == d.focusedRow ? Color{120, 60, 190, 200} : Color{80, 40, 130, 170};
            platform::FillRect(dst, float(x + 24), float(rowTop(p)), float(w - 48), float(rowH - 2), fill);
        }
        std::string name = "#" + std::to_string(i + 1) + "  " + s.Username;
        const std::string shown = ellipsize(g18, name, nameW);
        text(dst, shown, g18, x + 40, p, kWhite, 2);
        if (s.Verified && assets::Symbols18) {
            // The server played it back itself.
            const int after = x + 40 + g18.Measure(shown).Width() + 8;
            // Placed 8 px after the name as shown, which may be shortened.
            text(dst, "\xE2\x9C\x93", *assets::Symbols18, after, p, {120, 230, 140, 255}, 2);
        }
        textRight(dst, fmtComma(s.Score), g18, right, p, {255, 230, 140, 255}, 2);
        char acc[32];
        std::snprintf(acc, sizeof acc, "%.2f%%", s.Accuracy);  // already a percentage
        textRight(dst, acc, g14, right, p + h18 + 4, {210, 210, 255, 255}, 2);
        p += rowH;
        if (p > y2 + kScoresBottom) break;
    }
}

}  // namespace

ArtworkSize panelArtworkSize(int w, int h) {
    // Example: a 500x700 panel gives third = 220, aw = 211 and ah = 118, which fits. A 1000x400
    // panel gives third = 120; ah = 248 is too tall, so the box becomes 213x120.
    const int third = (h - 40) / 3;
    int aw = int(0.46 * (w - 40));
    int ah = int(aw / k16by9);
    if (ah > third) {
        ah = third;
        aw = int(third * k16by9);
    }
    return {aw, ah};
}

std::optional<PanelRowRect> panelScoreRow(int x, int y, int w, int h, std::size_t i) {
    // Without the fonts no row height can be measured, so nothing is returned. Nothing is returned
    // past the tenth row either.
    if (!assets::Gameplay18 || !assets::Gameplay14 || i >= kScoresShown) return std::nullopt;
    const int y2 = scoresTop(y, w, h);
    const int rowH = scoreRowHeight();
    // Drawn while the row before ended above the box's foot.
    const int top = y2 + kScoresTop + int(i) * rowH;
    // Row 0 always has a rectangle. A later row has one only when it starts at or above the box's
    // foot, as in drawScores.
    if (i > 0 && top > y2 + kScoresBottom) return std::nullopt;
    return PanelRowRect{x + 24, rowTop(top), x + w - 24, rowTop(top) + rowH};
}

int panelScoreRowAt(int x, int y, int w, int h, std::size_t rows, int px, int py) {
    for (std::size_t i = 0; i < rows; ++i) {
        auto r = panelScoreRow(x, y, w, h, i);
        // The first row past the foot ends the scan, since every later row starts lower still.
        if (!r) break;
        if (r->Holds(px, py)) return int(i);
    }
    return -1;
}

void drawLeftInfoPanel(platform::Image& dst, int x, int y, int w, int h, const InfoPanelData& d) {
    ui::DrawNineSliceBox(dst, float(x), float(y), float(w), float(h), 24, {28, 10, 46, 220}, assets::ButtonSlices);
    // Without info only the outer box is drawn.
    if (!d.info) return;
    auto [aw, ah] = panelArtworkSize(w, h);
    platform::FillRect(dst, float(x + 20), float(y + 20), float(aw), float(ah), {40, 20, 60, 255});
    if (d.thumbnail) drawArtwork(dst, *d.thumbnail, x + 20, y + 20, aw, ah);
    // Without the fonts the artwork stays, but no text, stats or leaderboard are drawn.
    if (!assets::Gameplay18 || !assets::Gameplay14) return;

    drawTitles(dst, x, y, w, aw, *d.info);
    // Stats and scores share this top, computed the same way as in panelScoreRow.
    const int y2 = scoresTop(y, w, h);
    drawStats(dst, x, y2, w, d);
    drawScores(dst, x, y2, w, d);
}

}  // namespace qv::game

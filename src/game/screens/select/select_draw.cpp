// Song select's frame: wallpaper, information panel, the list of sets and
// difficulties drawn into its own image, the reload overlay and the bottom bar.
#include "game/screens/select/select_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/common/star_text.h"
#include "game/screens/select/select_layout.h"
#include "game/screens/select/select_screen.h"
#include "platform/draw.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

using platform::Color;
using platform::Face;

constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kOutline{0, 0, 0, 160};

// Every label uses the same translucent black outline; outline sets its thickness.
void text(platform::Image& dst, std::string_view s, Face& f, int x, int y, Color c, float outline) {
    ui::DrawTextWithOutline(dst, s, f, float(x), float(y), c, kOutline, outline);
}

// Selected takes precedence over hovered, and both together give the brightest tint. Unselected
// set rows are darker than difficulty rows.
Color rowTint(bool group, bool selected, bool hovered) {
    if (selected && hovered) return {120, 45, 200, 240};
    if (selected) return {90, 36, 150, 230};
    if (hovered) return group ? Color{50, 20, 80, 220} : Color{60, 25, 100, 220};
    return group ? Color{30, 12, 50, 200} : Color{40, 16, 70, 200};
}

// The picture stretched to the slot; hovered, its colours are lifted by a
// tenth (a second, additive pass at a tenth of its strength).
void drawSlotPicture(platform::Image& dst, const platform::Image& img, int x, int y, int w, int h, bool hovered) {
    // A picture with no size is skipped, since the scale below divides by its width and height.
    if (img.Width() <= 0 || img.Height() <= 0) return;
    platform::DrawImageOptions op;
    op.geo.Scale(double(w) / img.Width(), double(h) / img.Height());
    op.geo.Translate(x, y);
    op.filter = platform::Filter::Linear;
    dst.DrawImage(img, op);
    if (!hovered) return;
    // The same options are reused, so the additive pass lands on exactly the same scaled pixels.
    op.blend = platform::Blend::Additive;
    op.color.ScaleAlpha(0.1f);
    dst.DrawImage(img, op);
}

void drawRows(SelectFrame& f, platform::Image& surf, int listW, int v, int hovered) {
    auto& st = f.st;
    const int scroll = static_cast<int>(st.scrollingPos);
    // Rows far above the view are skipped by their cached tops.
    auto first = std::lower_bound(st.cachedRowTops.begin(), st.cachedRowTops.end(),
                                  scroll - 100 - kGroupRowHeight - kRowGap);
    for (auto i = std::size_t(first - st.cachedRowTops.begin()); i < st.cachedRows.size(); ++i) {
        const rowRec& r = st.cachedRows[i];
        const int h = rowHeight(r);
        const int y = st.cachedRowTops[i] - scroll;
        // The rows are in top order, so the first row below the bottom margin ends the loop. Rows
        // ending above the top margin are passed over.
        if (y > v + 100) break;
        if (y + h < -100) continue;
        const bool selected = int(i) == st.cachedSelectedRow, hover = int(i) == hovered;
        // r.group indexes cachedGroups, which the cached rows were built from in the same
        // ensureSelectCache call.
        const BeatmapGroup& g = st.cachedGroups[std::size_t(r.group)];
        if (r.kind == "group") {
            drawGroupRow(surf, 0, y, listW, h, selected, hover, g, f.svc.Thumbnail(g.ThumbPath));
        } else {
            drawDiffRow(surf, 16, y, listW - 32, h, selected, hover, g.Items[std::size_t(r.diff)]);
        }
        // Counts the rows drawn this frame; drawStateSelect resets the counter to zero.
        ++st.rowsDrawn;
    }
}

void drawPanel(SelectFrame& f, platform::Image& screen, int w, int h, const BeatmapInfo& sel) {
    auto& svc = f.svc;
    InfoPanelData d;
    d.info = &sel;
    d.thumbnail = svc.Thumbnail(sel.Path);
    d.parsed = svc.ParsedDifficulty(sel.Path);
    d.offsetMs = svc.Offset(sel.Path);
    std::string_view md5 = svc.FileMD5(sel.Path);
    // Without a file hash no leaderboard is asked for, and the scores stay empty.
    if (!md5.empty()) d.scores = svc.Leaderboard(md5);
    d.online = svc.Online();
    const SelectPanelBox box = selectPanelBox(w, h);
    d.focusedRow = f.st.boardFocus;
    d.hoveredRow = panelScoreRowAt(box.x, box.y, box.w, box.h, d.scores.size(), f.pointer.x, f.pointer.y);
    drawLeftInfoPanel(screen, box.x, box.y, box.w, box.h, d);
}

void drawReloadOverlay(platform::Image& screen, int w, int h) {
    platform::FillRect(screen, 0, 0, float(w), float(h), {0, 0, 0, 180});
    // Without the font, only the dimming is drawn.
    if (!assets::Gameplay18) return;
    static constexpr std::string_view kText = "Reloading beatmaps...";
    auto b = assets::Gameplay18->Measure(kText);
    text(screen, kText, *assets::Gameplay18, (w - b.Width()) / 2, (h + b.Height()) / 2, kWhite, 3);
}

}  // namespace

platform::Color srToColor(double stars) {
    struct Stop {
        double s;
        Color c;
    };
    static constexpr Stop kStops[] = {
        {0.0, {80, 140, 255, 255}}, {1.5, {80, 220, 255, 255}}, {3.0, {180, 255, 100, 255}},
        {4.5, {255, 160, 120, 255}}, {5.8, {200, 90, 220, 255}}, {7.0, {90, 90, 220, 255}},
        {8.0, {30, 40, 90, 255}},   {9.0, {0, 0, 0, 255}},
    };
    // NaN fails every comparison. Without this test the loop would interpolate with t = NaN on its
    // first segment.
    if (std::isnan(stars)) return kStops[7].c;
    if (stars <= kStops[0].s) return kStops[0].c;
    for (std::size_t i = 1; i < std::size(kStops); ++i) {
        const Stop &a = kStops[i - 1], &b = kStops[i];
        // Stops are walked until the first one above stars. Example: 2.25 lies between 1.5 and
        // 3.0, so t = 0.5, red = 80 + 100 × 0.5 = 130, green = 237 and blue = 177 (truncated).
        if (stars >= b.s) continue;
        double t = (stars - a.s) / (b.s - a.s);
        auto lerp = [t](std::uint8_t ca, std::uint8_t cb) { return std::uint8_t(int(ca + (cb - ca) * t)); };
        return {lerp(a.c.r, b.c.r), lerp(a.c.g, b.c.g), lerp(a.c.b, b.c.b), 255};
    }
    // Ratings of 9 and above reach this line.
    return kStops[7].c;
}

void drawGroupRow(platform::Image& dst, int x, int y, int w, int h, bool selected, bool hovered,
                  const BeatmapGroup& group, const platform::Image* thumb) {
    ui::DrawNineSliceBox(dst, float(x), float(y), float(w), float(h), 20, rowTint(true, selected, hovered),
                         assets::ButtonSlices);
    // The thumbnail is 16:9 of the row height, capped at a third of the row's width. Example: h =
    // 100 and w = 600 give tw = min(177, 200) = 177 and th = 68.
    const int tw = std::min(h * 16 / 9, w / 3), th = h - 32;
    if (thumb) drawSlotPicture(dst, *thumb, x + 16, y + 16, tw, th, hovered);
    else platform::FillRect(dst, float(x + 16), float(y + 16), float(tw), float(th), {60, 60, 60, 255});
    if (assets::Gameplay18 && assets::Gameplay14) {
        const int tx = x + tw + 30;
        text(dst, group.Title, *assets::Gameplay18, tx, y + 32, kWhite, 3);
        text(dst, group.Artist, *assets::Gameplay14, tx, y + 54, {210, 200, 255, 255}, 2);
        text(dst, "mapped by " + group.Creator, *assets::Gameplay14, tx, y + 74, {180, 220, 255, 255}, 2);
    }
    drawDiffDots(dst, x + w - 12, y + h / 2, group.Items);
}

void drawDiffRow(platform::Image& dst, int x, int y, int w, int h, bool selected, bool hovered,
                 const BeatmapInfo& diff) {
    ui::DrawNineSliceBox(dst, float(x), float(y), float(w), float(h), 14, rowTint(false, selected, hovered),
                         assets::ButtonSlices);
    if (!assets::Gameplay18) return;
    Face& f = *assets::Gameplay18;
    const int base = y + h / 2 + 6;
    text(dst, diff.Version, f, x + 16, base, kWhite, 2);
    const StarText stars{f, SymbolsFor(f), diff.StarRating};
    stars.Draw(dst, x + w - 16 - stars.Width(), base, {255, 230, 120, 255}, 2);
}

void drawDiffDots(platform::Image& dst, int rightX, int centreY, const GroupItems& items) {
    // Example: three difficulties with rightX 588 place squares at 522, 544 and 566, the last one
    // ending 6 px left of rightX.
    int x = rightX - 22 * int(items.size());
    for (const auto& item : items) {
        platform::FillRect(dst, float(x), float(centreY - 8), 16, 16, srToColor(item.StarRating));
        x += 22;
    }
}

platform::Image* ensureListSurf(SelectState& st, int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    // A failed Create returns null and leaves the previous image and its stored size in place.
    if (!st.listSurf.Valid() || st.listSurfW != w || st.listSurfH != h) {
        auto img = platform::Image::Create(w, h);
        if (!img) return nullptr;
        st.listSurf = std::move(*img);
        st.listSurfW = w;
        st.listSurfH = h;
    }
    return &st.listSurf;
}

void drawSelectBottomBar(platform::Image& dst, int w, int h, int mouseX, int mouseY, bool pressed,
                         const BeatmapInfo& sel) {
    platform::FillRect(dst, 0, float(h - kBottomBarHeight), float(w), kBottomBarHeight, {18, 8, 30, 200});
    platform::FillRect(dst, 0, float(h - kBottomBarHeight - 1), float(w), 1, {255, 255, 255, 28});
    const BarButton hovered = barButtonAt(mouseX, mouseY, w, h);
    Face* g18 = assets::Gameplay18.get();
    Face* g32 = assets::Gameplay32.get();
    static constexpr const char* kLabels[] = {"Back", "Random", "Options"};
    for (const auto& b : bottomBarButtons(w, h)) {
        const bool lit = b.which == hovered;
        const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
        if (b.which == BarButton::Play) {
            Color tint = lit ? Color{129, 41, 214, 255} : Color{92, 25, 142, 255};
            ui::DrawNineSliceBox(dst, float(b.x0), float(b.y0), float(bw), float(bh), 22, tint, assets::ButtonSlices);
            if (!g32) continue;
            auto tb = g32->Measure("Play");
            ui::DrawTextWithOutline(dst, "Play", *g32, float(b.x0 + (260 - tb.Width()) / 2),
                                    float((tb.Height() + 72) / 2 + (h - 80) - 6), {255, 147, 9, 255}, {0, 0, 56, 255},
                                    2);
            continue;
        }
        Color tint = lit ? Color{70, 24, 120, 240} : Color{40, 12, 68, 230};
        ui::DrawNineSliceBox(dst, float(b.x0), float(b.y0), float(bw), float(bh), 16, tint, assets::ButtonSlices);
        if (!g18) continue;
        // kLabels is indexed by the enum value, so Back, Random and Options must be BarButton's
        // values 0 to 2, in that order; Play was handled above.
        const char* label = kLabels[int(b.which)];
        // When a lit button is pressed, its label is centred as if 2% smaller, which moves it
        // slightly right and up.
        const double s = lit && pressed ? 0.98 : 1.0;
        auto tb = g18->Measure(label);
        text(dst, label, *g18, b.x0 + (bw - int(tb.Width() * s)) / 2, b.y0 + (bh + int(s * tb.Height())) / 2 - 2,
             kWhite, 2);
    }

    // Screens 902 px wide or less get no strip, which leaves the strip at least 181 px wide when
    // drawn.
    if ((w - 276) - 10 <= 616) return;
    ui::DrawNineSliceBox(dst, 436, float(h - 78), float((w - 276) - 446), 68, 14, {28, 10, 46, 160},
                         assets::ButtonSlices);
    if (!assets::Gameplay14) return;
    Face& g14 = *assets::Gameplay14;
    std::string strip = sel.Title + " \xE2\x80\xA2 " + sel.Artist + "  \xE2\x80\x94  " + sel.Version + "  ";
    text(dst, strip, g14, 448, h - 38, kWhite, 2);
    // The stars start where the strip's text advance ends, on the same baseline.
    StarText{g14, SymbolsFor(g14), sel.StarRating}.Draw(dst, 448 + g14.Measure(strip).advance, h - 38, kWhite, 2);
}

void drawStateSelect(SelectFrame& f, Backgrounds& bg, platform::Image& screen) {
    auto& st = f.st;
    const InfoView list = f.lists.filteredInfos.items();
    const int w = screen.Width(), h = screen.Height();
    st.rowsDrawn = 0;
    // An empty list draws only the message, with no wallpaper, panel or bar.
    if (list.empty()) {
        if (assets::Regular18) assets::Regular18->Draw(screen, "No beatmaps found.", 40, 40, kWhite);
        return;
    }
    // The clamp is written back, so a selection left out of range by a shrinking list is corrected
    // before the list is indexed.
    st.selectedIdx = clampedSelection(st.selectedIdx, list.size());
    const BeatmapInfo& sel = list[std::size_t(st.selectedIdx)];

    bg.useMenuWallpaper(w, h);
    bg.DrawBackground(screen, 0);
    // The cache must be current before the prefetch, the hover test and the rows read it.
    ensureSelectCache(st, list);
    drawPanel(f, screen, w, h, sel);

    const int panelW = selectPanelWidth(w), v = listViewportHeight(h);
    ui::DrawNineSliceBox(screen, float(panelW + 32), 16, float(w - panelW - 48), float(h - 126), 24,
                         {28, 10, 46, 200}, assets::ButtonSlices);
    const int listW = w - panelW - 104;
    // If the list image cannot be made, the frame ends here, without the overlay or the bottom
    // bar.
    platform::Image* surf = ensureListSurf(st, listW, v);
    if (!surf) return;
    surf->Clear();

    // Given the same scroll offset and viewport as the rows drawn below.
    f.svc.PrefetchRows(st.cachedGroups, st.cachedRows, static_cast<int>(st.scrollingPos), v);
    const platform::Pointer& pt = f.pointer;
    // Hover counts only inside the list area, so a pointer over the panel or the bar highlights no
    // row.
    const int hovered = inListArea(pt.x, pt.y, w, h) ? rowUnderScreenY(st, pt.y) : -1;
    drawRows(f, *surf, listW, v, hovered);
    platform::DrawImageOptions op;
    op.geo.Translate(panelW + 60, kListTop);
    screen.DrawImage(*surf, op);

    // The overlay covers the list and the panel, but the bottom bar is drawn after it and stays
    // undimmed.
    if (f.svc.Reloading()) drawReloadOverlay(screen, w, h);
    drawSelectBottomBar(screen, w, h, pt.x, pt.y, pt.IsHeld(platform::MouseButton::Left), sel);
}

}  // namespace qv::game

// The online page's lists: the sets to download, the rankings and the
// latest plays, and the account's best scores. Every row that takes a
// click is recorded in the layout as it is drawn.
#include <algorithm>
#include <string>

#include "assets/fonts.h"
#include "ui/online.h"
#include "ui/online_parts.h"
#include "ui/widgets.h"

namespace qv::ui {

using platform::Color;
using platform::Rect;

namespace {

constexpr Color kSoft{200, 200, 240, 255}, kShade{0, 0, 0, 120}, kWarn{255, 150, 150, 255};
// The y of the first set row; SetRowsTop exposes it so scrolling and clicks use the same rows as
// drawing.
constexpr int kRowsTop = 256;

void text(platform::Image& s, const std::string& t, platform::Face& face, int x, int y, Color c = kWhite) {
    DrawTextWithOutline(s, t, face, float(x), float(y), c, kShade, 1);
}

// Text cut to fit w pixels.
void textIn(platform::Image& s, const std::string& t, platform::Face& face, int x, int y, int w, Color c = kWhite) {
    // A negative width is treated as 0; if even the shortest clipped form does not fit,
    // clipEllipsis returns the text whole.
    text(s, clipEllipsis(face, t, std::max(w, 0)), face, x, y, c);
}

// A label in a box, used where a row's action is not clickable.
void tag(platform::Image& s, const Rect& r, const char* label, Color tint) {
    box(s, r, 12, tint);
    text(s, label, *assets::Gameplay14, r.minX + 14, r.minY + r.Dy() / 2 + 6);
}

void drawPreview(platform::Image& s, const platform::Image* pic, int x, int y, int w, int h) {
    box(s, norm(x, y, x + w, y + h), 6, {24, 8, 40, 255});
    // The backdrop is always drawn, so a missing or empty preview leaves an empty frame.
    if (!pic || pic->Width() <= 0 || pic->Height() <= 0) return;
    // Fits the whole picture inside w by h at its own aspect, then centres it; a 100 x 100 picture
    // in 96 x 54 gets k = 0.54 and is drawn 54 px square, 21 px in from the left.
    const double k = std::min(double(w) / pic->Width(), double(h) / pic->Height());
    platform::DrawImageOptions o;
    o.geo.Scale(k, k);
    o.geo.Translate(x + (w - pic->Width() * k) / 2, y + (h - pic->Height() * k) / 2);
    o.filter = platform::Filter::Linear;
    s.DrawImage(*pic, o);
}

void drawSetButton(platform::Image& s, const SetRow& row, const Rect& r) {
    switch (row.State) {
        // Only Available and Failed get real buttons, matching the rows DrawSetList records as
        // clickable.
        case SetRowState::Available: drawButton(s, r, "Download"); break;
        case SetRowState::Failed: drawButton(s, r, "Retry"); break;
        case SetRowState::Queued: tag(s, r, "Queued", {70, 50, 100, 240}); break;
        case SetRowState::Importing: tag(s, r, "Importing\u2026", {70, 50, 100, 240}); break;
        case SetRowState::Installed: tag(s, r, "Installed", {40, 110, 70, 240}); break;
        case SetRowState::Downloading: {
            box(s, r, 12, {40, 20, 64, 255});
            if (row.Progress > 0) {
                // The bar is at least 24 px wide and never passes the box; in a 168 px box, 0.1
                // gives 16, raised to 24, and 0.5 gives 84. A progress of exactly 0 draws no bar
                // but still reads 0%.
                const int w = std::max(24, int(float(r.Dx()) * std::min(row.Progress, 1.0f)));
                box(s, norm(r.minX, r.minY, r.minX + w, r.maxY), 12, {129, 41, 214, 255});
            }
            const std::string pct =
                row.Progress < 0 ? std::string("Downloading\u2026") : std::to_string(int(row.Progress * 100)) + "%";
            text(s, pct, *assets::Gameplay14, r.minX + 14, r.minY + r.Dy() / 2 + 6);
            break;
        }
    }
}

// A play row: two lines and, on the right, what a click does.
void drawPlayRow(platform::Image& s, const PlayRow& p, const Rect& r) {
    box(s, r, 10, {56, 20, 96, 230});
    const int tagW = 130;
    textIn(s, p.Line, *assets::Gameplay14, r.minX + 12, r.minY + 19, r.Dx() - tagW - 24);
    textIn(s, p.Sub, *assets::Gameplay14, r.minX + 12, r.minY + 37, r.Dx() - tagW - 24, kSoft);
    // A 130 px column on the right, 6 px in from the edge and 7 px from top and bottom; both text
    // lines stop 24 px short of it.
    const Rect t = norm(r.maxX - tagW - 6, r.minY + 7, r.maxX - 6, r.maxY - 7);
    // A play already in the library shows Watch even if its set could also be downloaded.
    if (p.InLibrary) tag(s, t, "Watch", {129, 41, 214, 255});
    else if (p.CanDownload) tag(s, t, "Download set", {90, 60, 150, 255});
    else tag(s, t, "Not on server", {60, 40, 80, 200});
}

// "Scroll for N more" under a list that goes on past its space.
void moreBelow(platform::Image& s, std::size_t shownTo, std::size_t size, int x, int y) {
    // shownTo is the index after the last row drawn; nothing is shown when it reaches the end.
    if (shownTo >= size) return;
    text(s, "Scroll for " + std::to_string(size - shownTo) + " more", *assets::Gameplay14, x, y, kSoft);
}

// Rows of plays from row first, top down to bottom; the clickable ones recorded.
void drawPlays(platform::Image& s, const std::vector<PlayRow>& rows, int first, int x0, int x1, int top, int bottom,
               std::vector<std::pair<Rect, int>>& hits) {
    // The first row is clamped into the list (to 0 when empty). Rows are 44 px high on a 50 px
    // pitch and stop while 20 px above bottom remain, leaving room for the "more" line.
    std::size_t i = std::size_t(std::clamp(first, 0, std::max(0, int(rows.size()) - 1)));
    int y = top;
    for (; i < rows.size() && y + kPlayRowH <= bottom - 20; ++i, y += kPlayRowH + 6) {
        const Rect r = norm(x0, y, x1, y + kPlayRowH);
        drawPlayRow(s, rows[i], r);
        // Records the row's index in rows, not its position on screen, and only for rows a click
        // acts on.
        if (rows[i].InLibrary || rows[i].CanDownload) hits.push_back({r, int(i)});
    }
    moreBelow(s, i, rows.size(), x0, y + 12);
}

// Prev and Next, only when there is more than one page.
void pager(platform::Image& s, OnlineLayout& l, int page, int pages, int right, int top) {
    // With one page or none, no buttons are drawn and PrevRect and NextRect are not set.
    if (pages <= 1) return;
    l.PrevRect = norm(right - 220, top, right - 116, top + 40);
    l.NextRect = norm(right - 104, top, right, top + 40);
    // The busy flag darkens Prev on the first page and Next on the last; they are still drawn.
    drawButton(s, l.PrevRect, "Prev", page <= 1);
    drawButton(s, l.NextRect, "Next", page >= pages);
}

}  // namespace

int SetRowsTop() { return kRowsTop; }

void DrawSetList(platform::Image& s, const OnlineView& v, OnlineLayout& l) {
    const int W = s.Width(), H = s.Height();
    // Stops at x 580, or earlier on screens under 880 px wide, to leave room for the pager and
    // page line; it is always drawn focused.
    l.SearchRect = norm(60, 188, std::min(580, W - 300), 240);
    drawField(s, l.SearchRect, "Search", v.SetsSearch, true, false);
    pager(s, l, v.SetsPage, v.SetsPages, W - 60, 194);
    // The page line waits until the page count is known; a total of 1 reads "set".
    if (v.SetsPages > 0) {
        text(s, "Page " + std::to_string(v.SetsPage) + " of " + std::to_string(v.SetsPages) + " \u00b7 " +
                    std::to_string(v.SetsTotal) + (v.SetsTotal == 1 ? " set" : " sets"),
             *assets::Gameplay14, l.SearchRect.maxX + 20, 220, kSoft);
    }
    // Rows on a 72 px pitch between kRowsTop and H - 52; one gap is added back because the last
    // row needs none. At H 720: (720 - 52 - 256 + 8) / 72 = 5 rows.
    l.SetRowsShown = std::max(0, (H - 52 - kRowsTop + kSetRowGap) / (kSetRowH + kSetRowGap));
    // With no sets the note takes the list's place; otherwise it goes above the search field.
    if (!v.SetsNote.empty()) text(s, v.SetsNote, *assets::Regular18, 60, v.Sets.empty() ? kRowsTop + 30 : 176, kSoft);
    const int first = std::clamp(v.SetsScroll, 0, std::max(0, int(v.Sets.size()) - 1));
    // On an empty list first is 0 and shown 0, so no rows and no "more" line are drawn.
    const int shown = std::min(l.SetRowsShown, int(v.Sets.size()) - first);
    moreBelow(s, std::size_t(first + std::max(shown, 0)), v.Sets.size(), 60,
              kRowsTop + std::max(shown, 0) * (kSetRowH + kSetRowGap) + 14);
    for (int k = 0; k < l.SetRowsShown && first + k < int(v.Sets.size()); ++k) {
        const SetRow& row = v.Sets[std::size_t(first + k)];
        const int y = kRowsTop + k * (kSetRowH + kSetRowGap);
        box(s, norm(60, y, W - 60, y + kSetRowH), 12, {56, 20, 96, 230});
        drawPreview(s, row.Preview, 68, y + 5, 96, 54);
        // Leaves 180 px on the left for the preview and 260 px on the right for the button.
        const int textW = W - 60 - 180 - 200;
        textIn(s, row.Title, *assets::Regular18, 180, y + 27, textW);
        if (row.State == SetRowState::Failed) textIn(s, "Failed: " + row.Error, *assets::Gameplay14, 180, y + 50, textW, kWarn);
        else textIn(s, row.Sub, *assets::Gameplay14, 180, y + 50, textW, kSoft);
        const Rect b = norm(W - 240, y + 12, W - 72, y + 52);
        drawSetButton(s, row, b);
        // The layout comes fresh from calcLayout each frame, so SetButtons holds only this frame's
        // rows, each with its index in v.Sets.
        if (row.State == SetRowState::Available || row.State == SetRowState::Failed)
            l.SetButtons.push_back({b, first + k});
    }
}

void DrawLeaderboards(platform::Image& s, const OnlineView& v, OnlineLayout& l) {
    // Two columns split at mid: the rankings to the left, the latest plays from mid + 12.
    const int W = s.Width(), H = s.Height(), mid = W / 2, bottom = H - 52;
    text(s, "Players", *assets::Gameplay18, 60, 200);
    pager(s, l, v.RanksPage, v.RanksPages, mid - 20, 172);
    if (v.Ranks.empty()) text(s, v.RanksNote.empty() ? "No ranked players yet." : v.RanksNote, *assets::Gameplay14, 60, 240, kSoft);
    // Rank rows are 28 px apart from y 244 while y stays 24 px above bottom; at W 1280 the name
    // gets 220 px from x 120, the total starts at 360 and the map count at 520.
    std::size_t i = std::size_t(std::clamp(v.RanksScroll, 0, std::max(0, int(v.Ranks.size()) - 1)));
    int y = 244;
    for (; i < v.Ranks.size() && y <= bottom - 24; ++i, y += 28) {
        const RankRow& r = v.Ranks[i];
        text(s, "#" + std::to_string(r.Rank), *assets::Gameplay14, 60, y, kSoft);
        textIn(s, r.Name, *assets::Gameplay14, 120, y, mid - 420);
        text(s, r.Total, *assets::Gameplay14, mid - 280, y);
        text(s, std::to_string(r.Maps) + (r.Maps == 1 ? " map" : " maps"), *assets::Gameplay14, mid - 120, y, kSoft);
    }
    moreBelow(s, i, v.Ranks.size(), 60, y + 4);
    text(s, "Latest plays", *assets::Gameplay18, mid + 12, 200);
    if (v.Recent.empty()) text(s, v.RecentNote.empty() ? "No verified plays yet." : v.RecentNote, *assets::Gameplay14, mid + 12, 240, kSoft);
    drawPlays(s, v.Recent, v.RecentScroll, mid + 12, W - 60, 220, bottom, l.RecentRows);
}

void DrawAccountBest(platform::Image& s, const OnlineView& v, OnlineLayout& l, int top) {
    const int W = s.Width(), H = s.Height();
    // top is where the rows begin; the heading sits 12 px above it.
    text(s, "Best scores", *assets::Gameplay18, 60, top - 12);
    if (v.AccountBest.empty()) {
        text(s, "No verified scores yet.", *assets::Gameplay14, 60, top + 20, kSoft);
        return;
    }
    // The rows reach at most x 1000 on wide screens.
    drawPlays(s, v.AccountBest, v.AccountBestScroll, 60, std::min(W - 60, 1000), top, H - 52, l.BestRows);
}

}  // namespace qv::ui

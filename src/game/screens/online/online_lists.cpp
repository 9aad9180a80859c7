// The online page's lists: the Downloads tab's search field, pages and
// download buttons, the rankings' pages and the plays that are clicked to
// be watched or to fetch their set.
#include <algorithm>

#include "game/screens/online/online_screen.h"

namespace qv::game {

using platform::Key;

namespace {

// A click on one of the recorded rows: its index.
int rowClicked(const platform::Input& in, const std::vector<std::pair<platform::Rect, int>>& rows) {
    for (const auto& [r, i] : rows) {
        if (clicked(in, r)) return i;
    }
    return -1;
}

// Prev/Next by click or by Page Up/Page Down; the page asked for, or 0.
int pageAsked(const platform::Input& in, const ui::OnlineLayout& l, int page, int pages) {
    if ((clicked(in, l.NextRect) || in.IsKeyJustPressed(Key::PageDown)) && page < pages) return page + 1;
    if ((clicked(in, l.PrevRect) || in.IsKeyJustPressed(Key::PageUp)) && page > 1) return page - 1;
    return 0;
}

// The wheel moves a list's first row shown, within the list.
void scroll(int& first, const platform::Input& in, std::size_t size) {
    if (in.wheelY == 0) return;
    first = std::clamp(first + (in.wheelY < 0 ? 1 : -1), 0, std::max(0, int(size) - 1));
}

}  // namespace

void updateSetList(ui::OnlineView& v, const ui::OnlineLayout& l, const platform::Input& in, OnlineAccounts& acc,
                   OnlineLists& lists) {
    const std::string before = v.SetsSearch;
    if (in.IsKeyHeld(Key::Control) && in.IsKeyJustPressed(Key::V)) {
        std::string pasted = acc.Paste();
        if (auto nl = pasted.find_first_of("\r\n"); nl != std::string::npos) pasted.resize(nl);
        typeInto(v.SetsSearch, kMaxSearchBytes, false, pasted);
    } else if (!in.IsKeyHeld(Key::Control)) {
        typeInto(v.SetsSearch, kMaxSearchBytes, false, in.text);
    }
    if (in.IsKeyJustPressed(Key::Backspace)) backspace(v.SetsSearch);
    // Each change searches again (the newest answer wins); Enter asks again.
    if (v.SetsSearch != before || in.IsKeyJustPressed(Key::Enter)) {
        v.SetsScroll = 0;
        lists.Search(v.SetsSearch, 1);
        return;
    }
    if (const int page = pageAsked(in, l, v.SetsPage, v.SetsPages); page > 0) {
        v.SetsScroll = 0;
        lists.Search(v.SetsSearch, page);
        return;
    }
    if (in.wheelY != 0) {
        const int last = std::max(0, int(v.Sets.size()) - std::max(l.SetRowsShown, 1));
        v.SetsScroll = std::clamp(v.SetsScroll + (in.wheelY < 0 ? 1 : -1), 0, last);
    }
    if (const int row = rowClicked(in, l.SetButtons); row >= 0) lists.Download(row);
}

void updateLeaderboards(ui::OnlineView& v, const ui::OnlineLayout& l, const platform::Input& in, OnlineLists& lists) {
    if (const int page = pageAsked(in, l, v.RanksPage, v.RanksPages); page > 0) {
        v.RanksScroll = 0;
        lists.RankingsPage(page);
        return;
    }
    // The wheel scrolls the list under the pointer.
    if (in.mouseX < (l.Panel.minX + l.Panel.maxX) / 2) scroll(v.RanksScroll, in, v.Ranks.size());
    else scroll(v.RecentScroll, in, v.Recent.size());
    if (const int row = rowClicked(in, l.RecentRows); row >= 0) lists.OpenPlay(false, row);
}

void updateAccountBest(ui::OnlineView& v, const ui::OnlineLayout& l, const platform::Input& in, OnlineLists& lists) {
    scroll(v.AccountBestScroll, in, v.AccountBest.size());
    if (const int row = rowClicked(in, l.BestRows); row >= 0) lists.OpenPlay(true, row);
}

}  // namespace qv::game

// Song select's per-tick update: search, scrolling, keys, wheel and clicks,
// offsets, reloads, leaving the screen, and the requests for the selected
// difficulty's leaderboard and thumbnail.
#include <algorithm>
#include <chrono>

#include "game/screens/select/select_layout.h"
#include "game/screens/select/select_screen.h"
#include "platform/font.h"

namespace qv::game {

namespace {

using namespace std::chrono_literals;
using platform::Key;
using platform::MouseButton;

constexpr Duration kClickCooldown = 150ms;

InfoView visible(const SelectContext& c) { return c.lists.filteredInfos.items(); }

void leaveForMainMenu(SelectContext& c) {
    c.nav.fadeToStateWithDwell(StateMainMenu, kScreenFade);
    c.svc.PausePreview();
}

void pickRandom(SelectContext& c) {
    const int v = listViewportHeight(c.screenH);
    auto seed = std::uint64_t(c.now.time_since_epoch().count());
    int idx = selectRandomVisible(c.st, c.lists, v, seed);
    if (idx < 0) return;
    const InfoList& list = c.lists.filteredInfos.empty() ? c.lists.beatmapInfos : c.lists.filteredInfos;
    c.svc.PlayPreview(list[std::size_t(idx)]);
}

void clickList(SelectContext& c) {
    const auto& in = c.in;
    if (c.now <= c.st.clickCooldownUntil) return;
    if (!inListArea(in.mouseX, in.mouseY, c.screenW, c.screenH) || in.mouseY >= c.screenH - 88) return;
    int row = rowUnderScreenY(c.st, in.mouseY);
    if (row < 0) return;  // a gap between rows: no cooldown either
    auto list = visible(c);
    auto outcome = chooseRow(c.st, c.st.cachedRows, c.st.cachedGroups, row, c.lists.filteredInfos);
    c.st.clickCooldownUntil = c.now + kClickCooldown;
    if (outcome == ChooseOutcome::OpenPrepare) c.nav.fadeToStateWithDwell(StatePrepare, kScreenFade);
    else if (outcome == ChooseOutcome::Chosen) c.svc.PlayPreview(list[std::size_t(c.st.selectedIdx)]);
}

// The selected difficulty's leaderboard rows as loaded (none while its hash
// or its list is not in).
std::span<const PanelScore> boardRows(SelectContext& c) {
    if (c.st.lastLeaderboardMD5.empty()) return {};
    return c.svc.Leaderboard(c.st.lastLeaderboardMD5);
}

void watchRow(SelectContext& c, int i) {
    auto rows = boardRows(c);
    if (i < 0 || std::size_t(i) >= rows.size() || rows[std::size_t(i)].ReplayID <= 0) return;
    c.svc.WatchReplay(c.st.lastLeaderboardMD5, rows[std::size_t(i)]);
}

// A click on a leaderboard row with a replay watches it.
void clickBoard(SelectContext& c) {
    const SelectPanelBox b = selectPanelBox(c.screenW, c.screenH);
    auto rows = boardRows(c);
    const int i = panelScoreRowAt(b.x, b.y, b.w, b.h, rows.size(), c.in.mouseX, c.in.mouseY);
    if (i >= 0) watchRow(c, i);
}

// Tab (Shift+Tab backwards) moves the focus through the leaderboard's rows
// that can be watched and back to the list.
void moveBoardFocus(SelectContext& c, int step) {
    auto rows = boardRows(c);
    const int n = int(std::min<std::size_t>(rows.size(), 10));
    int i = c.st.boardFocus;
    for (int k = 0; k <= n; ++k) {
        i += step;
        if (i >= n) i = -1;
        if (i < -1) i = n - 1;
        if (i == -1 || rows[std::size_t(i)].ReplayID > 0) break;
    }
    c.st.boardFocus = i;
}

void clickBottomBar(SelectContext& c) {
    const auto& in = c.in;
    if (in.mouseY < c.screenH - 88) return;
    switch (barButtonAt(in.mouseX, in.mouseY, c.screenW, c.screenH)) {
        case BarButton::Back: leaveForMainMenu(c); break;
        case BarButton::Random: pickRandom(c); break;
        case BarButton::Options: c.svc.OpenSettings(); break;
        case BarButton::Play: c.nav.fadeToStateWithDwell(StatePrepare, kScreenFade); break;
        case BarButton::None: break;
    }
}

// Clicks, page keys, wheel and momentum, over a list that is not empty.
void listControls(SelectContext& c) {
    auto& st = c.st;
    const auto& in = c.in;
    ensureSelectCache(st, visible(c));
    const int v = listViewportHeight(c.screenH);
    const double m = maxScroll(st, v);
    const double page = v - 40;

    if (in.IsMouseJustPressed(MouseButton::Left)) {
        clickList(c);
        clickBottomBar(c);
        clickBoard(c);
    }
    if (in.IsKeyJustPressed(Key::PageDown)) st.scrollTarget = std::min(st.scrollTarget + page, m);
    if (in.IsKeyJustPressed(Key::PageUp)) st.scrollTarget = std::max(st.scrollTarget - page, 0.0);
    if (in.IsKeyJustPressed(Key::Home)) st.scrollTarget = 0;
    if (in.IsKeyJustPressed(Key::End)) st.scrollTarget = m;

    st.scrollVel += -30 * in.wheelY;
    st.scrollVel *= 0.9;
    st.scrollTarget += st.scrollVel;
    if (st.scrollTarget < 0) {
        st.scrollTarget = 0;
        st.scrollVel = 0;
    } else if (st.scrollTarget > m) {
        st.scrollTarget = m;
        st.scrollVel = 0;
    }
}

void nudgeOffset(SelectContext& c, int delta) {
    auto list = visible(c);
    if (list.empty()) return;
    const std::string path = list[std::size_t(clampedSelection(c.st.selectedIdx, list.size()))].Path;
    const int ms = c.svc.Offset(path) + delta;
    c.svc.SetOffset(path, ms);
    setOffsetField(c.lists, path, ms);
}

void moveSelection(SelectContext& c, int step) {
    auto list = visible(c);
    if (list.empty()) return;
    const int n = int(list.size());
    c.st.selectedIdx = ((c.st.selectedIdx + step) % n + n) % n;
    c.svc.PlayPreview(list[std::size_t(c.st.selectedIdx)]);
}

// The keys that wait while a reload runs.
void keys(SelectContext& c) {
    auto& st = c.st;
    const auto& in = c.in;
    if (in.IsKeyJustPressed(Key::F5)) c.svc.StartReload();
    if (in.IsKeyJustPressed(Key::Tab)) moveBoardFocus(c, in.IsKeyHeld(Key::Shift) ? -1 : +1);
    if (st.boardFocus >= 0) {
        // A focused leaderboard row takes Enter (watch) and Escape (back to
        // the list); the arrows go back to the list and move on.
        if (in.IsKeyJustPressed(Key::Enter)) {
            watchRow(c, st.boardFocus);
            return;
        }
        if (in.IsKeyJustPressed(Key::Escape)) {
            st.boardFocus = -1;
            return;
        }
        if (in.IsKeyJustPressed(Key::ArrowUp) || in.IsKeyJustPressed(Key::ArrowDown)) st.boardFocus = -1;
    }
    if (in.IsKeyJustPressed(Key::Escape)) {
        if (!st.searchQuery.empty()) {
            st.searchQuery.clear();
            st.searchDirty = true;
        } else {
            leaveForMainMenu(c);
        }
    }
    if (in.IsKeyHeld(Key::Control) && in.IsKeyJustPressed(Key::O)) c.svc.OpenSettings();
    if (in.IsKeyHeld(Key::Control) && in.IsKeyJustPressed(Key::U)) {
        auto list = visible(c);
        if (!list.empty()) c.svc.UploadSet(list[std::size_t(clampedSelection(st.selectedIdx, list.size()))]);
    }
    if (in.IsKeyJustPressed(Key::Backspace) && !st.searchQuery.empty()) {
        popLastCharacter(st.searchQuery);
        st.searchDirty = true;
    }
    if (in.IsKeyJustPressed(Key::ArrowDown)) moveSelection(c, +1);
    if (in.IsKeyJustPressed(Key::ArrowUp)) moveSelection(c, -1);
    if (in.IsKeyJustPressed(Key::BracketLeft)) nudgeOffset(c, -5);
    if (in.IsKeyJustPressed(Key::BracketRight)) nudgeOffset(c, +5);
    if (in.IsKeyJustPressed(Key::Enter) && !c.lists.filteredInfos.empty()) c.nav.fadeToStateWithDwell(StatePrepare, kScreenFade);
}

// After an arrow key: the new row fully in view.
void scrollIntoView(SelectContext& c) {
    auto& st = c.st;
    ensureSelectCache(st, visible(c));
    if (st.cachedRows.empty()) return;
    const int v = listViewportHeight(c.screenH);
    const auto r = std::size_t(st.cachedSelectedRow);
    const double top = st.cachedRowTops[r];
    const double h = rowHeight(st.cachedRows[r]);
    if (st.scrollTarget > top) st.scrollTarget = top;
    else if (st.scrollTarget < top + h - v) st.scrollTarget = top + h - v;
    st.scrollTarget = std::clamp(st.scrollTarget, 0.0, double(maxScroll(st, v)));
}

void typeText(SelectContext& c) {
    const std::string& text = c.in.text;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t cp = platform::NextCodePoint(text, i);
        if (cp == '\n' || cp == '\r' || cp == '[' || cp == ']') continue;
        c.st.searchQuery.append(text, start, i - start);
        c.st.searchDirty = true;
    }
}

// The selected difficulty's leaderboard (asked for when the selection or the
// file's hash changes) and thumbnail (offered when the selection changes, and
// again while the offer is dropped).
void requestForSelection(SelectContext& c) {
    auto& st = c.st;
    auto list = visible(c);
    if (st.selectedIdx < 0 || std::size_t(st.selectedIdx) >= list.size()) return;
    const BeatmapInfo& e = list[std::size_t(st.selectedIdx)];

    if (st.selectedIdx != st.lastLeaderboardIdx) {
        st.lastLeaderboardIdx = st.selectedIdx;
        st.lastLeaderboardMD5.clear();  // ask again once the hash is known
        st.boardFocus = -1;             // another board
    }
    std::string_view md5 = c.svc.FileMD5(e.Path);
    if (!md5.empty() && md5 != st.lastLeaderboardMD5) {
        st.lastLeaderboardMD5 = md5;
        c.svc.RequestLeaderboard(st.lastLeaderboardMD5);
    }

    // Asked for on every tick it is not held: a picture evicted, or one
    // that failed, comes back while its difficulty stays selected.
    if (!c.svc.Thumbnail(e.Path)) c.svc.OfferThumbnail(e);
}

}  // namespace

void updateSelect(SelectContext& c) {
    auto& st = c.st;
    const auto& in = c.in;
    st.scrollingPos += 0.18 * (st.scrollTarget - st.scrollingPos);
    if (c.svc.TakeReloadPreviewDue() && !c.lists.beatmapInfos.empty()) c.svc.PlayPreview(c.lists.beatmapInfos.front());

    if (st.searchDirty) runSearch(st, c.lists);
    refillEmptyList(st, c.lists);

    if (!c.lists.filteredInfos.empty()) listControls(c);
    if (!c.svc.Reloading()) keys(c);
    bool arrows = in.IsKeyJustPressed(Key::ArrowUp) || in.IsKeyJustPressed(Key::ArrowDown);
    if (arrows && !c.lists.filteredInfos.empty()) scrollIntoView(c);
    typeText(c);

    const int n = int(c.lists.filteredInfos.size());
    if (st.selectedIdx >= n) st.selectedIdx = std::max(n - 1, 0);
    requestForSelection(c);
}

}  // namespace qv::game

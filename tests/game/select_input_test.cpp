// updateSelect tick by tick: page keys, the wheel, arrows, search keys,
// offsets, clicks and their cooldown, the bottom bar, reloads, and the
// requests for the selection's leaderboard and thumbnail.
#include <gtest/gtest.h>

#include "assets/fonts.h"
#include "game/screens/common/info_panel.h"
#include "select_fakes.h"

namespace qv::game {
namespace {

using namespace std::chrono_literals;
using platform::Key;
using testing::Library;

class SelectInput : public testing::SelectScreenFixture {
protected:
    void SetUp() override { use(Library(30, 3)); }
    int maxOffset() { return maxScroll(st, listViewportHeight(H)); }
    // Screen y of a row's middle with the list where it is now.
    int rowY(int row) {
        return st.cachedRowTops[std::size_t(row)] + rowHeight(st.cachedRows[std::size_t(row)]) / 2 + kListTop -
               int(st.scrollingPos);
    }
    static constexpr int kListX = 800;
};

TEST_F(SelectInput, PageKeysHomeAndEnd) {
    tick();
    const int v = listViewportHeight(H), m = maxOffset();
    ASSERT_EQ(m, 30 * 84 + 3 * 54 + 32 * 8 - v);
    tick(press(Key::PageDown));
    EXPECT_EQ(st.scrollTarget, v - 40);
    tick(press(Key::PageUp));
    tick(press(Key::PageUp));
    EXPECT_EQ(st.scrollTarget, 0);
    tick(press(Key::End));
    EXPECT_EQ(st.scrollTarget, m);
    tick(press(Key::PageDown));
    EXPECT_EQ(st.scrollTarget, m);
    tick(press(Key::Home));
    EXPECT_EQ(st.scrollTarget, 0);
    // The drawn offset eases towards the target by 0.18 of the distance per tick.
    tick(press(Key::PageDown));
    double before = st.scrollingPos;
    tick();
    EXPECT_NEAR(st.scrollingPos - before, 0.18 * (v - 40 - before), 1e-9);
}

TEST_F(SelectInput, WheelMomentumDecaysAndStopsAtTheEnds) {
    tick(wheel(-1));  // towards the user: down
    EXPECT_DOUBLE_EQ(st.scrollTarget, 27);
    tick();
    EXPECT_DOUBLE_EQ(st.scrollTarget, 27 + 24.3);
    tick();
    EXPECT_NEAR(st.scrollTarget, 27 + 24.3 + 21.87, 1e-9);
    for (int i = 0; i < 200; ++i) tick();
    EXPECT_NEAR(st.scrollTarget, 270, 1e-6) << "30 x 0.9 / (1 - 0.9)";

    tick(wheel(+20));  // far past the top
    EXPECT_EQ(st.scrollTarget, 0);
    EXPECT_EQ(st.scrollVel, 0);
    st.scrollTarget = maxOffset() - 10;
    tick(wheel(-1));
    EXPECT_EQ(st.scrollTarget, maxOffset());
    EXPECT_EQ(st.scrollVel, 0);
}

TEST_F(SelectInput, ArrowsWrapPreviewAndScrollIntoView) {
    tick(press(Key::ArrowUp));  // first -> last
    EXPECT_EQ(st.selectedIdx, 89);
    EXPECT_EQ(svc.previews.back(), "s29/d2");
    ensureSelectCache(st, filtered.items());
    const int v = listViewportHeight(H);
    const auto r = std::size_t(st.cachedSelectedRow);
    const int top = st.cachedRowTops[r], h = rowHeight(st.cachedRows[r]);
    EXPECT_LE(st.scrollTarget, top);
    EXPECT_GE(st.scrollTarget, top + h - v);
    EXPECT_EQ(st.scrollTarget, maxOffset());

    tick(press(Key::ArrowDown));  // last -> first: its difficulty row (top 92) at the top of the view
    EXPECT_EQ(st.selectedIdx, 0);
    EXPECT_EQ(st.scrollTarget, 92);
    tick(press(Key::ArrowDown));
    tick(press(Key::ArrowDown));
    tick(press(Key::ArrowDown));  // into the second set: it expands
    EXPECT_EQ(st.selectedIdx, 3);
    EXPECT_EQ(st.cachedSelectedRow, 2);
    EXPECT_EQ(st.lastSelectedIdx, -1) << "keyboard moves are not clicks";
}

TEST_F(SelectInput, EscapeClearsTheQueryThenLeaves) {
    tick(typed("abc"));
    EXPECT_EQ(st.searchQuery, "abc");
    tick();  // the search runs: nothing matches "abc"
    EXPECT_TRUE(filtered.empty());
    tick(press(Key::Escape));
    EXPECT_EQ(st.searchQuery, "");
    EXPECT_TRUE(nav.fades.empty());
    tick();
    EXPECT_EQ(filtered.size(), all.size());
    EXPECT_EQ(st.selectedIdx, 0);
    tick(press(Key::Escape));
    EXPECT_EQ(nav.fades, std::vector<GameState>{StateMainMenu});
    EXPECT_EQ(svc.pauses, 1);
}

TEST_F(SelectInput, TypingSearchesAndBackspaceTakesWholeLetters) {
    tick(typed("Set 1\n\r"));
    EXPECT_EQ(st.searchQuery, "Set 1");
    EXPECT_TRUE(st.searchDirty);
    tick();
    EXPECT_FALSE(st.searchDirty);
    EXPECT_EQ(filtered.size(), 11u * 3) << "Set 1 and Set 10..19";
    tick(typed("\xC3\xA9"));  // é
    tick(press(Key::Backspace));
    EXPECT_EQ(st.searchQuery, "Set 1");
    tick(press(Key::Backspace));
    EXPECT_EQ(st.searchQuery, "Set ");
}

TEST_F(SelectInput, BracketsMoveTheOffsetInsteadOfTyping) {
    st.selectedIdx = 4;  // s1/d1
    platform::Input in = press(Key::BracketLeft);
    in.text = "[";
    tick(in);
    EXPECT_EQ(st.searchQuery, "");
    EXPECT_EQ(svc.offsets["s1"], -5);
    ASSERT_EQ(svc.offsetsSet.size(), 1u);
    EXPECT_EQ(svc.offsetsSet[0].first, "s1/d1");
    EXPECT_EQ(all[4].Offset, -5);
    EXPECT_EQ(filtered[4].Offset, -5);
    in = press(Key::BracketRight);
    in.text = "]";
    tick(in);
    tick(in);
    EXPECT_EQ(svc.offsets["s1"], 5);
    EXPECT_EQ(all[4].Offset, 5);
}

TEST_F(SelectInput, ClicksHaveACooldownAndASecondClickOpensPrepare) {
    tick();
    const int y = rowY(0);  // the first set's row
    tick(testing::SelectScreenFixture::click(kListX, y));
    EXPECT_EQ(st.selectedIdx, 0);
    EXPECT_EQ(st.lastSelectedIdx, 0);
    EXPECT_EQ(svc.previews, std::vector<std::string>{"s0/d0"});
    now += 100ms;  // within 150 ms: ignored
    tick(click(kListX, y));
    EXPECT_TRUE(nav.fades.empty());
    now += 100ms;
    tick(click(kListX, y));
    EXPECT_EQ(nav.fades, std::vector<GameState>{StatePrepare});
}

TEST_F(SelectInput, ClicksOnDifficultiesGapsAndOutsideTheList) {
    tick();
    // Row 2 is the second difficulty of the expanded first set.
    tick(click(kListX, rowY(2)));
    EXPECT_EQ(st.selectedIdx, 1);
    EXPECT_EQ(svc.previews.back(), "s0/d1");
    now += 200ms;
    // A gap between rows: nothing, and no cooldown.
    const TimePoint cooldown = st.clickCooldownUntil;
    const int gapY = st.cachedRowTops[1] - 4 + kListTop - int(st.scrollingPos);
    tick(click(kListX, gapY));
    EXPECT_EQ(st.clickCooldownUntil, cooldown);
    EXPECT_EQ(st.selectedIdx, 1);
    // Left of the list, right of it, and above it.
    const int y = rowY(1);
    for (auto [x, yy] : {std::pair{100, y}, {1240, y}, {kListX, 27}}) {
        tick(click(x, yy));
        EXPECT_EQ(st.selectedIdx, 1) << x << "," << yy;
    }
    tick(click(kListX, y));
    EXPECT_EQ(st.selectedIdx, 0);
}

TEST_F(SelectInput, BottomBarButtons) {
    struct Case {
        const char* name;
        int x, y;
        std::vector<GameState> fades;
        int pauses, settings, previews;
    };
    const Case cases[] = {
        {"Back", 20, H - 20, {StateMainMenu}, 1, 0, 0},
        {"Random", 160, H - 60, {}, 0, 0, 1},
        {"Options", 420, H - 74, {}, 0, 1, 0},
        {"Play", W - 20, H - 9, {StatePrepare}, 0, 0, 0},
        {"between buttons", 150, H - 40, {}, 0, 0, 0},
        {"Back's end is outside", 146, H - 40, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        use(Library(30, 3));
        svc = testing::FakeServices{};
        nav = testing::FakeNav{};
        tick(click(c.x, c.y));
        EXPECT_EQ(nav.fades, c.fades) << c.name;
        EXPECT_EQ(svc.pauses, c.pauses) << c.name;
        EXPECT_EQ(svc.settingsOpened, c.settings) << c.name;
        EXPECT_EQ(int(svc.previews.size()), c.previews) << c.name;
    }
    platform::Input ctrlO = press(Key::O);
    ctrlO.held.set(std::size_t(Key::Control));
    tick(ctrlO);
    EXPECT_EQ(svc.settingsOpened, 1);
    tick(press(Key::O));
    EXPECT_EQ(svc.settingsOpened, 1);
}

TEST_F(SelectInput, ControlUUploadsTheSelectedSet) {
    use(Library(3, 2));
    platform::Input ctrlU = press(Key::U);
    ctrlU.held.set(std::size_t(Key::Control));
    tick(ctrlU);
    ASSERT_EQ(svc.uploaded.size(), 1u);
    EXPECT_EQ(svc.uploaded[0], filtered[std::size_t(st.selectedIdx)].Path);
    platform::Input u = press(Key::U);
    u.text = "u";
    tick(u);
    EXPECT_EQ(svc.uploaded.size(), 1u) << "U alone types into the search";
    EXPECT_EQ(st.searchQuery, "u");
}

TEST_F(SelectInput, RandomThenTheFirstClickOnThePickedRowOnlyChoosesIt) {
    now += 123456789ns;
    tick(click(160, H - 40));
    ASSERT_EQ(svc.previews.size(), 1u);
    EXPECT_EQ(st.lastSelectedIdx, -1);
    // The picked row is in view; click it twice, 200 ms apart.
    int y = rowY(st.cachedSelectedRow);
    now += 200ms;
    tick(click(kListX, y));
    EXPECT_TRUE(nav.fades.empty());
    now += 200ms;
    tick(click(kListX, rowY(st.cachedSelectedRow)));
    EXPECT_EQ(nav.fades, std::vector<GameState>{StatePrepare});
}

TEST_F(SelectInput, ReloadKeysAndWhatStillWorksDuringOne) {
    tick(press(Key::F5));
    EXPECT_EQ(svc.reloadsStarted, 1);
    ASSERT_TRUE(svc.reloading);
    tick(press(Key::F5));
    EXPECT_EQ(svc.reloadsStarted, 1) << "no second reload";
    for (Key k : {Key::Escape, Key::ArrowDown, Key::Enter, Key::BracketLeft}) tick(press(k));
    EXPECT_TRUE(nav.fades.empty());
    EXPECT_EQ(st.selectedIdx, 0);
    EXPECT_TRUE(svc.offsetsSet.empty());
    tick(press(Key::PageDown));
    EXPECT_GT(st.scrollTarget, 0) << "page keys still work";
    tick(typed("x"));
    EXPECT_EQ(st.searchQuery, "x") << "typing still works";

    // The reload ends with a new library: its first difficulty's preview is due.
    svc.reloading = false;
    use(Library(2, 1));
    svc.previewDue = true;
    svc.previews.clear();
    tick();
    EXPECT_EQ(svc.previews, std::vector<std::string>{"s0/d0"});
    tick();
    EXPECT_EQ(svc.previews.size(), 1u) << "once";
}

TEST_F(SelectInput, EnterOpensPrepareOnlyWithAList) {
    tick(press(Key::Enter));
    EXPECT_EQ(nav.fades, std::vector<GameState>{StatePrepare});
    use({});
    nav.fades.clear();
    tick(press(Key::Enter));
    tick(press(Key::ArrowDown));
    EXPECT_TRUE(nav.fades.empty());
    EXPECT_EQ(st.selectedIdx, 0);
}

TEST_F(SelectInput, LeaderboardAskedWhenTheSelectionOrTheHashChanges) {
    tick();
    EXPECT_TRUE(svc.requests.empty()) << "no hash yet";
    svc.md5s["s0/d0"] = "aaa";
    tick();
    tick();
    EXPECT_EQ(svc.requests, std::vector<std::string>{"aaa"});
    svc.md5s["s0/d0"] = "bbb";  // the file changed on disk
    tick();
    EXPECT_EQ(svc.requests, (std::vector<std::string>{"aaa", "bbb"}));
    svc.md5s["s0/d1"] = "ccc";
    tick(press(Key::ArrowDown));
    tick(press(Key::ArrowUp));  // back to s0/d0: a new selection asks again
    EXPECT_EQ(svc.requests, (std::vector<std::string>{"aaa", "bbb", "ccc", "bbb"}));
}

// Rows with a replay are watched by a click or by Tab then Enter; rows
// without one are passed over; Escape gives the focus back to the list.
TEST_F(SelectInput, LeaderboardRowsWithReplaysAreWatched) {
    ASSERT_TRUE(assets::InitFonts());
    svc.md5s["s0/d0"] = "aaa";
    svc.boards["aaa"] = {{"mika", 900, 99.0, 11, true}, {"old", 800, 98.0, 0, false}, {"noor", 700, 97.0, 13, true}};
    tick();
    tick();
    ASSERT_EQ(st.lastLeaderboardMD5, "aaa");

    tick(press(Key::Tab));
    EXPECT_EQ(st.boardFocus, 0);
    tick();
    tick(press(Key::Tab));
    EXPECT_EQ(st.boardFocus, 2) << "the row without a replay is passed over";
    tick();
    tick(press(Key::Enter));
    EXPECT_EQ(svc.replaysWatched, (std::vector<std::pair<std::string, std::int64_t>>{{"aaa", 13}}));
    EXPECT_TRUE(nav.fades.empty()) << "Enter on a focused row does not open prepare";
    tick();
    tick(press(Key::Escape));
    EXPECT_EQ(st.boardFocus, -1);
    EXPECT_TRUE(nav.fades.empty()) << "Escape only gives the focus back";

    // A click on the first row watches it; one on the row without a replay does nothing.
    const SelectPanelBox b = selectPanelBox(W, H);
    auto r0 = panelScoreRow(b.x, b.y, b.w, b.h, 0), r1 = panelScoreRow(b.x, b.y, b.w, b.h, 1);
    ASSERT_TRUE(r0 && r1);
    tick(click((r1->x0 + r1->x1) / 2, (r1->y0 + r1->y1) / 2));
    tick();
    tick(click((r0->x0 + r0->x1) / 2, (r0->y0 + r0->y1) / 2));
    EXPECT_EQ(svc.replaysWatched.size(), 2u);
    EXPECT_EQ(svc.replaysWatched.back().second, 11);

    // Another selection is another board: the focus goes.
    tick(press(Key::Tab));
    EXPECT_EQ(st.boardFocus, 0);
    tick(press(Key::ArrowDown));
    EXPECT_EQ(st.boardFocus, -1);
}

// The selection's picture is asked for on every tick it is not held (the
// service drops repeats of an offer on its way): one refused, evicted or
// answered with nothing comes back while its difficulty stays selected.
TEST_F(SelectInput, SelectedThumbnailAskedForWhileNotHeld) {
    svc.acceptOffers = false;
    tick();
    tick();
    EXPECT_EQ(svc.offers, (std::vector<std::string>{"s0/d0", "s0/d0"})) << "a refused offer is made again";
    platform::Image held;
    svc.thumbs["s0/d0"] = &held;
    tick();
    EXPECT_EQ(svc.offers.size(), 2u) << "a held picture is not asked for";
    svc.thumbs.erase("s0/d0");  // evicted
    tick();
    EXPECT_EQ(svc.offers.size(), 3u) << "an evicted picture of the selection is asked for again";
    tick(press(Key::ArrowDown));
    EXPECT_EQ(svc.offers.back(), "s0/d1");
}

}  // namespace
}  // namespace qv::game

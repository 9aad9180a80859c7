// Song select through the real game: a library handed in, a search typed,
// a difficulty chosen with two clicks, and the fade to the prepare screen.
#include <gtest/gtest.h>

#include <chrono>

#include "game/game_parts.h"
#include "game/screens/select/list_model.h"
#include "select_fixture.h"

namespace qv::game {
namespace {

using namespace std::chrono_literals;

class SelectRun : public ::testing::Test {
protected:
    void SetUp() override {
        auto img = platform::Image::Create(1280, 720);
        ASSERT_TRUE(img);
        screen = std::move(*img);
        std::vector<library::BeatmapInfo> lib;
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 3; ++j) {
                lib.push_back(testing::Diff("Song " + std::to_string(i), i + 1,
                                            "beatmaps/s" + std::to_string(i) + "/d" + std::to_string(j) + ".osu",
                                            "Level " + std::to_string(j)));
            }
        }
        g.SetBeatmapInfos(std::move(lib));
        tick();  // the hand-in is taken up
        Parts(g).state.gameState = StateSelect;
        frame();  // the screen size is known from here on
    }
    void tick(const platform::Input& in) {
        g.Update(in);
        clock.AdvanceMs(1);
    }
    void tick() { tick(platform::Input{}); }
    void frame() { g.Draw(screen); }
    void click(int x, int y) {
        platform::Input in;
        in.mouseX = x, in.mouseY = y;
        in.mousePressed[0] = in.mouseHeld[0] = true;
        tick(in);
    }
    int rowScreenY(int row) {
        const auto& st = Parts(g).select;
        return kListTop + st.cachedRowTops[std::size_t(row)] + rowHeight(st.cachedRows[std::size_t(row)]) / 2 -
               int(st.scrollingPos);
    }

    ManualClock clock{TimePoint(std::chrono::hours(5))};
    Game g{std::make_shared<settings::Settings>(), clock};
    platform::Image screen;
};

TEST_F(SelectRun, TypesASearchSelectsAndLeavesForPrepare) {
    platform::Input typed;
    typed.text = "song 1";
    tick(typed);
    tick();
    ASSERT_EQ(Parts(g).lib.filteredInfos.size(), 9u) << "Song 1, Song 10 and Song 11";
    EXPECT_EQ(Parts(g).lib.filteredInfos[0].Title, "Song 1");
    frame();

    // Rows: Song 1 (expanded: 3 difficulties), Song 10, Song 11. Pick Level 2 of Song 1.
    ASSERT_EQ(Parts(g).select.cachedRows.size(), 6u);
    const int y = rowScreenY(3);
    click(800, y);
    EXPECT_EQ(Parts(g).select.selectedIdx, 2);
    EXPECT_FALSE(Parts(g).state.postFadeActive) << "the first click only chooses";
    clock.AdvanceMs(200);
    click(800, y);
    EXPECT_TRUE(Parts(g).state.postFadeActive);
    for (int i = 0; i < 40; ++i) {
        clock.AdvanceMs(10);
        tick();
        frame();
    }
    EXPECT_EQ(Parts(g).state.gameState, StatePrepare);
    const auto& sel = Parts(g).lib.filteredInfos[std::size_t(Parts(g).select.selectedIdx)];
    EXPECT_EQ(sel.Path, "beatmaps/s1/d2.osu");
    EXPECT_EQ(sel.Version, "Level 2");
}

// A new library handed in while a search is listed replaces the search: the
// whole new list, the first entry selected, and rows and clicks over it.
TEST_F(SelectRun, LibraryHandedInDuringASearchListsTheNewLibrary) {
    platform::Input typed;
    typed.text = "song 1";
    tick(typed);
    tick();
    ASSERT_EQ(Parts(g).lib.filteredInfos.size(), 9u);
    frame();
    click(800, rowScreenY(2));
    ASSERT_EQ(Parts(g).select.selectedIdx, 1);

    // The new library: the old Song 1 paths at other places, and a new set first.
    std::vector<library::BeatmapInfo> lib;
    lib.push_back(testing::Diff("Fresh", 99, "beatmaps/fresh/a.osu"));
    for (int i = 2; i >= 0; --i) {
        lib.push_back(testing::Diff("Song " + std::to_string(i), i + 1,
                                    "beatmaps/s" + std::to_string(i) + "/d0.osu", "Level 0"));
    }
    g.SetBeatmapInfos(std::move(lib));
    tick();
    frame();
    EXPECT_TRUE(Parts(g).select.searchQuery.empty());
    ASSERT_EQ(Parts(g).lib.filteredInfos.size(), 4u);
    EXPECT_EQ(Parts(g).select.selectedIdx, 0);
    EXPECT_EQ(Parts(g).lib.filteredInfos.indexOf("beatmaps/s1/d0.osu"), 2);
    EXPECT_EQ(Parts(g).lib.filteredInfos.indexOf("beatmaps/s1/d2.osu"), -1);
    ASSERT_EQ(Parts(g).select.cachedGroups.size(), 4u);
    EXPECT_EQ(Parts(g).select.cachedGroups[0].Title, "Fresh");

    // Rows: Fresh (expanded), its difficulty, Song 2, Song 1, Song 0.
    ASSERT_EQ(Parts(g).select.cachedRows.size(), 5u);
    clock.AdvanceMs(200);
    click(800, rowScreenY(3));
    EXPECT_EQ(Parts(g).select.selectedIdx, 2);
    EXPECT_EQ(Parts(g).lib.filteredInfos[std::size_t(Parts(g).select.selectedIdx)].Title, "Song 1");

    // A search over the new library.
    typed.text = "fresh";
    tick(typed);
    tick();
    ASSERT_EQ(Parts(g).lib.filteredInfos.size(), 1u);
    EXPECT_EQ(Parts(g).lib.filteredInfos.indexOf("beatmaps/fresh/a.osu"), 0);
}

}  // namespace
}  // namespace qv::game

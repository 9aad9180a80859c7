// The song list model over small libraries: grouping, rows, the cache,
// geometry, choosing rows, the random pick and the search filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "game/screens/select/list_model.h"
#include "select_fixture.h"

namespace qv::game {
namespace {

using testing::Diff;
using testing::Lists;

std::vector<std::string> paths(const BeatmapGroup& g) {
    std::vector<std::string> out;
    for (const auto& i : g.Items) out.push_back(i.Path);
    return out;
}

std::vector<std::string> rowNames(const std::vector<rowRec>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.kind[0] + std::to_string(r.group) + (r.diff >= 0 ? "." + std::to_string(r.diff) : ""));
    return out;
}

TEST(SelectGroups, OrderOfFirstAppearanceAndDuplicates) {
    const std::vector<BeatmapInfo> infos = {
        Diff("S", 1, "s1"), Diff("T", 2, "t1"), Diff("S", 1, "s2"), Diff("S", 1, "s1"),  // s1 listed twice
    };
    auto groups = buildGroupsFromInfos(infos);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Title, "S");
    EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(groups[0].ThumbPath, "s1");
    EXPECT_EQ(groups[0].Key, "S|Artist|Mapper|1");
    EXPECT_EQ(paths(groups[1]), (std::vector<std::string>{"t1"}));
}

TEST(SelectGroups, LargeSetsKeepEachPathOnce) {
    std::vector<BeatmapInfo> infos;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 50; ++i) infos.push_back(Diff("Marathon", 7, "m" + std::to_string(i)));
        infos.push_back(Diff("Other", 8, "o" + std::to_string(round)));
    }
    auto groups = buildGroupsFromInfos(infos);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].Items.size(), 50u);
    EXPECT_EQ(groups[0].Items[49].Path, "m49");
    EXPECT_EQ(paths(groups[1]), (std::vector<std::string>{"o0", "o1"}));
}

TEST(SelectGroups, EqualNamesWithOtherSetIdsAreTwoGroupsBothExpanded) {
    const std::vector<BeatmapInfo> infos = {Diff("Same", 10, "a1"), Diff("Same", 11, "b1"), Diff("Same", 10, "a2")};
    auto groups = buildGroupsFromInfos(infos);
    ASSERT_EQ(groups.size(), 2u);
    for (const auto& sel : {infos[0], infos[1]}) {
        auto [rows, selRow] = buildVirtualRows(groups, sel);
        EXPECT_EQ(rowNames(rows), (std::vector<std::string>{"g0", "d0.0", "d0.1", "g1", "d1.0"})) << sel.Path;
        EXPECT_EQ(rows[std::size_t(selRow)].kind, "diff");
    }
    EXPECT_EQ(buildVirtualRows(groups, infos[1]).second, 4);
}

// The library's own lists group by the set numbers made when it was handed
// in; a plain array groups by names. Both must give the same groups, for the
// whole library and for any part of it, and into groups left from an earlier
// build as well as into fresh ones.
TEST(SelectGroups, HandedInListsGroupLikePlainOnes) {
    const std::vector<BeatmapInfo> lib = {
        Diff("S", 1, "s1"), Diff("T", 2, "t1"), Diff("S", 1, "s2"), Diff("S", 1, "s1", "Again"),  // s1 twice
        Diff("Same", 10, "a1"), Diff("Same", 11, "b1"), Diff("S", 1, "s3", "Normal", "Other artist"),
        Diff("T", 2, "t2"), Diff("T", 2, "s2"),  // a path of set S listed again under T
    };
    const InfoList all{std::vector<BeatmapInfo>(lib)};
    struct Case {
        const char* name;
        std::vector<std::size_t> keep;
    };
    const Case cases[] = {
        {"whole library", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"first s1 left out", {1, 2, 3, 8}},
        {"T before S", {1, 2, 7}},
        {"one set", {4}},
        {"nothing", {}},
    };
    auto describe = [](const std::vector<BeatmapGroup>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) {
            std::string d = g.Key + " thumb=" + g.ThumbPath + " title=" + g.Title + " artist=" + g.Artist +
                            " creator=" + g.Creator + " items=";
            for (const auto& i : g.Items) d += i.Path + "/" + i.Version + ",";
            out.push_back(d);
        }
        return out;
    };
    std::vector<BeatmapGroup> reused = buildGroupsFromInfos(all.items());
    GroupingScratch scratch;  // kept across the cases, as song select keeps it
    for (const auto& c : cases) {
        std::vector<BeatmapInfo> plain;
        for (std::size_t k : c.keep) plain.push_back(lib[k]);
        const InfoList part = all.where([&](std::size_t i) { return std::ranges::count(c.keep, i) > 0; });
        ASSERT_EQ(part.size(), c.keep.size()) << c.name;
        const auto want = describe(buildGroupsFromInfos(plain));
        EXPECT_EQ(describe(buildGroupsFromInfos(part.items())), want) << c.name;
        fillGroupsFromInfos(reused, part.items(), scratch);
        EXPECT_EQ(describe(reused), want) << c.name << " (into earlier groups)";
    }
}

// Groups hold the list's own entries, not copies; a value changed through
// the list afterwards reaches the list and never the group (it shows the
// old value until the groups are built again).
TEST(SelectGroups, GroupsShareTheListsEntriesWithoutSeeingLaterChanges) {
    InfoList all(std::vector<BeatmapInfo>{Diff("S", 1, "s1"), Diff("S", 1, "s2")});
    const auto groups = buildGroupsFromInfos(all.items());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(&groups[0].Items[1], &all[1]);
    all.find("s2")->Offset = 25;
    EXPECT_EQ(all[1].Offset, 25);
    EXPECT_EQ(groups[0].Items[1].Offset, 0);
    EXPECT_EQ(buildGroupsFromInfos(all.items())[0].Items[1].Offset, 25);
}

TEST(SelectRows, CollapseAndExpandFollowTheSelection) {
    const std::vector<BeatmapInfo> infos = {Diff("A", 1, "a1"), Diff("A", 1, "a2"), Diff("B", 2, "b1"),
                                            Diff("B", 2, "b2")};
    auto groups = buildGroupsFromInfos(infos);
    struct Case {
        std::size_t sel;
        std::vector<std::string> rows;
        int selRow;
    };
    const Case cases[] = {
        {1, {"g0", "d0.0", "d0.1", "g1"}, 2},  // last difficulty of A
        {2, {"g0", "g1", "d1.0", "d1.1"}, 2},  // moved on to B: A collapses
        {3, {"g0", "g1", "d1.0", "d1.1"}, 3},
    };
    for (const auto& c : cases) {
        auto [rows, selRow] = buildVirtualRows(groups, infos[c.sel]);
        EXPECT_EQ(rowNames(rows), c.rows) << c.sel;
        EXPECT_EQ(selRow, c.selRow) << c.sel;
    }
    // A selection that matches no row leaves row 0 selected.
    EXPECT_EQ(buildVirtualRows(groups, Diff("Z", 9, "z")).second, 0);
}

TEST(SelectCache, KeyAndRebuilds) {
    std::vector<BeatmapInfo> infos;
    for (int i = 0; i < 12; ++i) infos.push_back(Diff("S" + std::to_string(i / 3), i / 3, "p" + std::to_string(i)));
    EXPECT_EQ(selectCacheKey(infos, 3), "p0|p11|p3|12:3");
    EXPECT_EQ(selectCacheKey({}, 0), "|||0:0");

    SelectState st;
    st.selectedIdx = 3;
    ensureSelectCache(st, infos);
    EXPECT_EQ(st.cachedInfosKey, "p0|p11|p3|12:3");
    ASSERT_EQ(st.cachedGroups.size(), 4u);
    // 4 set rows + 3 difficulties of set 1: content = 4 x 84 + 3 x 54 + 6 gaps of 8.
    EXPECT_EQ(st.cachedRows.size(), 7u);
    EXPECT_EQ(st.cachedContentHeight, 4 * 84 + 3 * 54 + 6 * 8);
    EXPECT_EQ(st.cachedSelectedRow, 2);

    // Nothing changed: the groups are not rebuilt (a marker survives).
    st.cachedGroups[0].Title = "marker";
    ensureSelectCache(st, infos);
    EXPECT_EQ(st.cachedGroups[0].Title, "marker");
    // A new selection rebuilds the rows from the same groups.
    st.selectedIdx = 0;
    ensureSelectCache(st, infos);
    EXPECT_EQ(st.cachedGroups[0].Title, "marker");
    EXPECT_EQ(st.cachedSelectedRow, 1);
    // A cleared key (a new library) rebuilds everything.
    st.cachedInfosKey.clear();
    ensureSelectCache(st, infos);
    EXPECT_EQ(st.cachedGroups[0].Title, "S0");
    // An empty list: no rows.
    ensureSelectCache(st, {});
    EXPECT_TRUE(st.cachedRows.empty());
    EXPECT_EQ(st.cachedContentHeight, 0);
}

// A new library comes with its groups built on the library's thread: the
// next rebuild takes them (only the rows are made), but a search that changes
// the list before then must not leave them standing for the new list.
TEST(SelectCache, PreparedGroupsAreTakenUnlessTheListChangesFirst) {
    std::vector<BeatmapInfo> v = {Diff("A", 1, "a1"), Diff("A", 1, "a2"), Diff("B", 2, "b1"), Diff("C", 3, "c1")};
    InfoList all(v);
    auto prepared = [&] {
        auto g = buildGroupsFromInfos(all.items());
        g[0].Title = "built ahead";
        return g;
    };
    SelectState st;
    ensureSelectCache(st, std::vector<BeatmapInfo>{Diff("Old", 9, "old")});

    auto groups = prepared();
    adoptPreparedGroups(st, groups, groupsKeyOf(all.items()));
    ASSERT_EQ(groups.size(), 1u);  // the old groups come back to be freed
    EXPECT_EQ(groups[0].Title, "Old");
    ensureSelectCache(st, all.items());
    EXPECT_EQ(st.cachedGroups[0].Title, "built ahead");
    EXPECT_EQ(rowNames(st.cachedRows), (std::vector<std::string>{"g0", "d0.0", "d0.1", "g1", "g2"}));
    // Taken once: a cleared key later rebuilds them from the list.
    st.cachedInfosKey.clear();
    ensureSelectCache(st, all.items());
    EXPECT_EQ(st.cachedGroups[0].Title, "A");

    // A search between the hand-in and the next rebuild ("b" is only in B's
    // title): the groups are those of the result.
    groups = prepared();
    adoptPreparedGroups(st, groups, groupsKeyOf(all.items()));
    InfoList filtered = all;
    st.searchQuery = "b";
    runSearch(st, Lists(all, filtered));
    ensureSelectCache(st, filtered.items());
    ASSERT_EQ(st.cachedGroups.size(), 1u);
    EXPECT_EQ(st.cachedGroups[0].Title, "B");
}

TEST(SelectGeometry, RowsUnderAPointAndScrollLimits) {
    const std::vector<BeatmapInfo> infos = {Diff("A", 1, "a1"), Diff("A", 1, "a2"), Diff("B", 2, "b1")};
    SelectState st;
    ensureSelectCache(st, infos);  // g0 [0,84) d [92,146) d [154,208) g1 [216,300)
    struct Case {
        int contentY, row;
    };
    const Case cases[] = {{-1, -1}, {0, 0}, {83, 0}, {84, -1}, {91, -1}, {92, 1}, {145, 1},
                          {154, 2}, {216, 3}, {299, 3}, {300, -1}, {5000, -1}};
    for (const auto& c : cases) EXPECT_EQ(rowAtContentY(st, c.contentY), c.row) << c.contentY;
    // The list drawn at y 28 and scrolled by 100.7 (whole pixels count).
    st.scrollingPos = 100.7;
    EXPECT_EQ(rowUnderScreenY(st, 28), 1);  // content y 100

    EXPECT_EQ(st.cachedContentHeight, 300);
    EXPECT_EQ(maxScroll(st, 200), 100);
    EXPECT_EQ(maxScroll(st, 300), 0);
    EXPECT_EQ(listViewportHeight(720), 570);
    EXPECT_EQ(listViewportHeight(151), 1);
    EXPECT_EQ(listViewportHeight(100), 1);
}

TEST(SelectChooseRow, ClicksSelectPreviewAndOpenPrepare) {
    const InfoList infos(std::vector<BeatmapInfo>{Diff("A", 1, "a1"), Diff("A", 1, "a2"), Diff("B", 2, "b1")});
    SelectState st;
    st.selectedIdx = 2;  // B selected: rows g0, g1, d1.0
    ensureSelectCache(st, infos.items());
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, 0, infos), ChooseOutcome::Chosen);
    EXPECT_EQ(st.selectedIdx, 0) << "a set row stands for its first difficulty";
    ensureSelectCache(st, infos.items());  // rows now g0, d0.0, d0.1, g1
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, 0, infos), ChooseOutcome::OpenPrepare);
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, 2, infos), ChooseOutcome::Chosen);
    EXPECT_EQ(st.selectedIdx, 1);
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, 2, infos), ChooseOutcome::OpenPrepare);
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, 99, infos), ChooseOutcome::Nothing);
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, -1, infos), ChooseOutcome::Nothing);
    EXPECT_EQ(st.selectedIdx, 1);
}

TEST(SelectRandom, FirstClickAfterAPickOnlyChoosesAndTheRowIsCentred) {
    std::vector<BeatmapInfo> lib;
    for (int i = 0; i < 40; ++i) lib.push_back(Diff("S" + std::to_string(i), i, "p" + std::to_string(i)));
    InfoList all(std::move(lib)), filtered = all;
    SelectState st;
    st.lastSelectedIdx = 0;
    const int v = 570;
    int idx = selectRandomVisible(st, Lists(all, filtered), v, 12345);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(st.selectedIdx, idx);
    EXPECT_EQ(st.lastSelectedIdx, -1);
    ensureSelectCache(st, filtered.items());
    const int row = st.cachedSelectedRow;
    const int top = st.cachedRowTops[std::size_t(row)], h = rowHeight(st.cachedRows[std::size_t(row)]);
    const int want = std::clamp(top - (v - h) / 2, 0, maxScroll(st, v));
    EXPECT_EQ(st.scrollTarget, want);
    EXPECT_EQ(st.scrollingPos, want);
    EXPECT_EQ(st.scrollVel, 0);

    // The picked difficulty's row: the first click records it, the second opens prepare.
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, row, filtered), ChooseOutcome::Chosen);
    EXPECT_EQ(chooseRow(st, st.cachedRows, st.cachedGroups, row, filtered), ChooseOutcome::OpenPrepare);

    // Each seed is repeatable; different seeds reach different sets.
    SelectState again;
    EXPECT_EQ(selectRandomVisible(again, Lists(all, filtered), v, 12345), idx);
    std::set<int> seen;
    for (std::uint64_t seed = 1; seed <= 50; ++seed) seen.insert(selectRandomVisible(again, Lists(all, filtered), v, seed));
    EXPECT_GT(seen.size(), 10u);
}

TEST(SelectRandom, SetsAreEquallyLikelyWhateverTheirSize) {
    std::vector<BeatmapInfo> lib;
    for (int i = 0; i < 30; ++i) lib.push_back(Diff("Big", 1, "big" + std::to_string(i)));
    lib.push_back(Diff("Small", 2, "small"));
    InfoList all(std::move(lib)), filtered = all;
    SelectState st;
    int small = 0;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        int idx = selectRandomVisible(st, Lists(all, filtered), 570, seed);
        if (filtered[std::size_t(idx)].Path == "small") ++small;
    }
    EXPECT_GT(small, 140);  // about half, not one in 31
    EXPECT_LT(small, 260);
}

TEST(SelectRandom, ShortContentAndEmptyLists) {
    InfoList all(std::vector<BeatmapInfo>{Diff("Only", 1, "o")}), filtered = all;
    SelectState st;
    st.scrollTarget = st.scrollingPos = 50;
    EXPECT_EQ(selectRandomVisible(st, Lists(all, filtered), 570, 7), 0);
    EXPECT_EQ(st.scrollTarget, 0);
    EXPECT_EQ(maxScroll(st, 570), 0);
    // An empty filtered list falls back to the library; both empty does nothing.
    InfoList none;
    EXPECT_EQ(selectRandomVisible(st, Lists(all, none), 570, 7), 0);
    InfoList none2;
    st.selectedIdx = 5;
    EXPECT_EQ(selectRandomVisible(st, Lists(none2, none), 570, 7), -1);
    EXPECT_EQ(st.selectedIdx, 5);
}

TEST(SelectSearch, MatchesTitleArtistVersionOnly) {
    InfoList all(std::vector<BeatmapInfo>{
        Diff("xabcx", 1, "p1"),
        Diff("Other", 2, "p2", "Hard", "ABC Band"),
        Diff("Quiet", 3, "p3", "abc insane"),
        Diff("Mapperless", 4, "p4", "Easy", "Artist", "abcmapper"),
        Diff("\xC3\x89T\xC3\x89", 5, "p5"),  // ÉTÉ
    });
    struct Case {
        std::string query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"ABC", {"p1", "p2", "p3"}},
        {"abcmapper", {}},  // the mapper is not searched
        {"abc i", {"p3"}},  // a blank matches only itself
        {" abc", {}},
        {"\xC3\xA9t\xC3\xA9", {"p5"}},  // été finds ÉTÉ
        {"", {"p1", "p2", "p3", "p4", "p5"}},
    };
    for (const auto& c : cases) {
        InfoList filtered;
        SelectState st;
        st.searchQuery = c.query;
        st.searchDirty = true;
        st.selectedIdx = 3;
        st.scrollTarget = st.scrollingPos = st.scrollVel = 40;
        st.cachedInfosKey = "old";
        runSearch(st, Lists(all, filtered));
        std::vector<std::string> got;
        for (const auto& i : filtered) got.push_back(i.Path);
        EXPECT_EQ(got, c.want) << c.query;
        EXPECT_EQ(st.selectedIdx, 0);
        EXPECT_EQ(st.scrollTarget, 0);
        EXPECT_EQ(st.scrollingPos, 0);
        EXPECT_EQ(st.scrollVel, 0);
        EXPECT_TRUE(st.cachedInfosKey.empty());
        EXPECT_FALSE(st.searchDirty);
    }
}

// The result holds the library's entries: a path is found at its first place
// in the result even when an earlier entry with that path was left out, and
// a change made through one list stays in that list.
TEST(SelectSearch, ResultFindsPathsAndKeepsChangesApart) {
    InfoList all(std::vector<BeatmapInfo>{
        Diff("Alpha", 1, "p1"), Diff("Beta", 2, "p2"), Diff("Beta", 3, "p1"),  // p1 again, under another name
        Diff("Gamma", 4, "p3"), Diff("Beta", 5, "p1"),
    });
    struct Case {
        std::string query;
        std::vector<std::pair<std::string, int>> indexOf;  // path -> index in the result
    };
    const Case cases[] = {
        {"beta", {{"p2", 0}, {"p1", 1}, {"p3", -1}}},
        {"a", {{"p1", 0}, {"p2", 1}, {"p3", 3}, {"nope", -1}}},
        {"gamma", {{"p3", 0}, {"p1", -1}, {"p2", -1}}},
        {"zzz", {{"p1", -1}}},
    };
    for (const auto& c : cases) {
        InfoList filtered;
        SelectState st;
        st.searchQuery = c.query;
        runSearch(st, Lists(all, filtered));
        for (const auto& [path, want] : c.indexOf) {
            EXPECT_EQ(filtered.indexOf(path), want) << c.query << " " << path;
            if (want >= 0) {
                EXPECT_EQ(filtered[std::size_t(want)].Path, path);
            }
        }
    }

    InfoList filtered;
    SelectState st;
    st.searchQuery = "beta";
    runSearch(st, Lists(all, filtered));
    filtered.find("p2")->CircleSize = 7;
    all.find("p1")->CircleSize = 3;
    EXPECT_EQ(filtered[0].CircleSize, 7);
    EXPECT_EQ(all[1].CircleSize, 0) << "the library's entry is left alone";
    EXPECT_EQ(all[0].CircleSize, 3);
    EXPECT_EQ(filtered[1].CircleSize, 0) << "p1 of the result is the third entry, not the first";
    setOffsetField(Lists(all, filtered), "p2", 25);
    EXPECT_EQ(all[1].Offset, 25);
    EXPECT_EQ(filtered[0].Offset, 25);
    EXPECT_EQ(filtered[0].CircleSize, 7);

    // A search over a library changed since keeps its changes.
    st.searchQuery = "alpha";
    runSearch(st, Lists(all, filtered));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].CircleSize, 3);
}

TEST(SelectSearch, EmptyListRefillsOnlyWithoutAQuery) {
    InfoList all(std::vector<BeatmapInfo>{Diff("A", 1, "a")}), filtered;
    SelectState st;
    st.searchQuery = "zzz";
    EXPECT_FALSE(refillEmptyList(st, Lists(all, filtered)));
    EXPECT_TRUE(filtered.empty());
    st.searchQuery.clear();
    st.selectedIdx = 4;
    EXPECT_TRUE(refillEmptyList(st, Lists(all, filtered)));
    EXPECT_EQ(filtered.size(), 1u);
    EXPECT_EQ(st.selectedIdx, 0);
}

TEST(SelectSearch, BackspaceRemovesAWholeCharacter) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"ab", "a"}, {"a\xC3\xA9", "a"}, {"\xE2\x98\x85", ""}, {"x\xF0\x9F\x8E\xB5", "x"}, {"", ""},
    };
    for (auto c : cases) {
        popLastCharacter(c.in);
        EXPECT_EQ(c.in, c.want);
    }
}

}  // namespace
}  // namespace qv::game

/*
 * Keeps song select's derived list state in SelectState. ensureSelectCache turns the visible list
 * and the selection into a string key, and only when that key changes does it regroup the list
 * (when its ends or length changed), rebuild the virtual rows and lay out their tops. Row lookup,
 * the random pick and drawing read that cache, so they depend on ensureSelectCache having run for
 * the current list. A search or refill replaces the visible list and clears the key, so the next
 * call rebuilds.
 */
#include "game/screens/select/list_model.h"

#include <algorithm>
#include <cstdio>
#include <memory_resource>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "library/text.h"

namespace qv::game {

namespace {

// Clearing cachedInfosKey with cachedGroupsPrepared false makes the next ensureSelectCache regroup
// even when the new list's ends and length match the old list's.
void resetAfterListChange(SelectState& st) {
    st.selectedIdx = 0;
    st.scrollTarget = 0;
    st.scrollVel = 0;
    st.scrollingPos = 0;
    st.cachedInfosKey.clear();
    st.cachedGroupsPrepared = false;
    st.searchDirty = false;
}

// Writes first path|last path|selected path|n:selectedIdx into out.
void buildKey(std::string& out, InfoView list, int selectedIdx) {
    // The tail is written from the raw selectedIdx: three entries with selection 1 end in "3:1".
    // An out-of-range index therefore gives a different key from its clamped value, even though
    // both select the same path.
    out.clear();
    AppendListKey(out, list);
    if (!list.empty()) out += list[std::size_t(clampedSelection(selectedIdx, list.size()))].Path;
    out += '|';
    char num[48];
    int len = std::snprintf(num, sizeof num, "%zu:%d", list.size(), selectedIdx);
    out.append(num, std::size_t(len));
}

}  // namespace

namespace {

// buildVirtualRows into rows, reusing its memory; returns the selected row.
int fillVirtualRows(std::vector<rowRec>& rows, std::span<const BeatmapGroup> groups, const BeatmapInfo& selected) {
    rows.clear();
    int selRow = -1;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& g = groups[i];
        rows.push_back({"group", int(i), -1});
        if (g.Items.empty()) continue;
        const auto& first = g.Items.front();
        bool expanded =
            first.Title == selected.Title && first.Artist == selected.Artist && first.Creator == selected.Creator;
        if (!expanded) continue;
        for (std::size_t j = 0; j < g.Items.size(); ++j) {
            if (g.Items[j].Path == selected.Path) selRow = int(rows.size());
            rows.push_back({"diff", int(i), int(j)});
        }
    }
    // With no row for the selected path, row 0 is reported, which is the first set's row.
    return selRow < 0 ? 0 : selRow;
}

}  // namespace

std::pair<std::vector<rowRec>, int> buildVirtualRows(std::span<const BeatmapGroup> groups, const BeatmapInfo& selected) {
    std::vector<rowRec> rows;
    int sel = fillVirtualRows(rows, groups, selected);
    return {std::move(rows), sel};
}

std::string selectCacheKey(InfoView list, int selectedIdx) {
    std::string k;
    buildKey(k, list, selectedIdx);
    return k;
}

int clampedSelection(int selectedIdx, std::size_t n) {
    if (n == 0 || selectedIdx < 0) return 0;
    return std::min(selectedIdx, int(n) - 1);
}


void adoptPreparedGroups(SelectState& st, std::vector<BeatmapGroup>& groups, std::string key) {
    // Swapping rather than moving hands the old groups back to the caller. The cleared key makes
    // the next ensureSelectCache go past its early return, and the flag keeps it from regrouping
    // the list once.
    std::swap(st.cachedGroups, groups);
    st.cachedGroupsKey = std::move(key);
    st.cachedInfosKey.clear();
    st.cachedGroupsPrepared = true;
}

void ensureSelectCache(SelectState& st, InfoView list) {
    // Called every tick and every frame: the key is built in a reused buffer
    // and compared, and nothing else happens unless it changed.
    std::string& key = st.keyScratch;
    buildKey(key, list, st.selectedIdx);
    if (key == st.cachedInfosKey) return;
    const int idx = clampedSelection(st.selectedIdx, list.size());

    // The groups depend on the list alone: its ends and length.
    std::string groupsKey = groupsKeyOf(list);
    // Regroups when the key was cleared with no prepared groups waiting, or when the list's ends
    // or length changed. Adopted groups whose key matches the list are kept as they are.
    if ((st.cachedInfosKey.empty() && !st.cachedGroupsPrepared) || groupsKey != st.cachedGroupsKey) {
        fillGroupsFromInfos(st.cachedGroups, list, st.groupingScratch);
        st.cachedGroupsKey = std::move(groupsKey);
    }
    // Prepared groups serve one rebuild at most; a key cleared later regroups again.
    st.cachedGroupsPrepared = false;
    if (list.empty()) {
        st.cachedRows.clear();
        st.cachedSelectedRow = 0;
    } else {
        st.cachedSelectedRow = fillVirtualRows(st.cachedRows, st.cachedGroups, list[std::size_t(idx)]);
    }
    // The tops are cumulative. With two rows of heights 100 and 60 and gap g, the tops are 0 and
    // 100 + g, and the content height is 160 + g because the trailing gap is dropped.
    st.cachedRowTops.resize(st.cachedRows.size());
    int y = 0;
    for (std::size_t i = 0; i < st.cachedRows.size(); ++i) {
        st.cachedRowTops[i] = y;
        y += rowHeight(st.cachedRows[i]) + kRowGap;
    }
    st.cachedContentHeight = st.cachedRows.empty() ? 0 : y - kRowGap;
    // Stored last, so a repeat call with the same list and selection returns at the first compare.
    st.cachedInfosKey = key;
}

int maxScroll(const SelectState& st, int v) { return std::max(0, st.cachedContentHeight - v); }

int rowAtContentY(const SelectState& st, int contentY) {
    const auto& tops = st.cachedRowTops;
    // upper_bound finds the first top above contentY. Only the row before it can hold that y, and
    // only if y is above that row's bottom. Example: with tops 0 and 110 and a first row 100 high,
    // y = 105 falls in the gap and gives -1.
    auto it = std::upper_bound(tops.begin(), tops.end(), contentY);
    if (it == tops.begin()) return -1;
    auto i = std::size_t(it - tops.begin() - 1);
    if (contentY < tops[i] + rowHeight(st.cachedRows[i])) return int(i);
    return -1;
}

ChooseOutcome chooseRow(SelectState& st, std::span<const rowRec> rows, std::span<const BeatmapGroup> groups, int row,
                        const InfoList& list) {
    if (row < 0 || std::size_t(row) >= rows.size()) return ChooseOutcome::Nothing;
    const rowRec& r = rows[std::size_t(row)];
    if (r.group < 0 || std::size_t(r.group) >= groups.size()) return ChooseOutcome::Nothing;
    const auto& items = groups[std::size_t(r.group)].Items;
    const BeatmapInfo* target = nullptr;
    if (r.kind == "group") {
        if (items.empty()) return ChooseOutcome::Nothing;
        target = &items.front();
    } else {
        if (r.diff < 0 || std::size_t(r.diff) >= items.size()) return ChooseOutcome::Nothing;
        target = &items[std::size_t(r.diff)];
    }
    // If the target path is missing from list, selectedIdx keeps its old value, and the outcome
    // below is judged on that old value.
    if (int i = list.indexOf(target->Path); i >= 0) st.selectedIdx = i;
    // A second click on the same difficulty, with no other choice in between, opens preparation.
    // lastSelectedIdx moves only here and in selectRandomVisible.
    if (st.selectedIdx == st.lastSelectedIdx) return ChooseOutcome::OpenPrepare;
    st.lastSelectedIdx = st.selectedIdx;
    return ChooseOutcome::Chosen;
}

int selectRandomVisible(SelectState& st, SongLists lists, int v, std::uint64_t seed) {
    const InfoList& from = lists.filteredInfos.empty() ? lists.beatmapInfos : lists.filteredInfos;
    const InfoView list = from.items();
    if (list.empty()) return -1;
    st.selectedIdx = clampedSelection(st.selectedIdx, list.size());
    ensureSelectCache(st, list);
    if (st.cachedGroups.empty()) return -1;

    std::mt19937_64 rng(seed);
    const auto& groups = st.cachedGroups;
    // The set is drawn first and then a difficulty within it, so each set is equally likely
    // whatever its number of difficulties. The same seed and list always give the same pick.
    std::uniform_int_distribution<std::size_t> pickGroup(0, groups.size() - 1);
    const auto& items = groups[pickGroup(rng)].Items;
    std::uniform_int_distribution<std::size_t> pickDiff(0, items.size() - 1);
    const std::string& path = items[pickDiff(rng)].Path;
    if (int i = from.indexOf(path); i >= 0) st.selectedIdx = i;
    // Set to -1 so that the next click on the picked row counts as Chosen rather than OpenPrepare.
    st.lastSelectedIdx = -1;

    // Run again because the selection changed, so cachedSelectedRow points at the picked
    // difficulty before the view is centred.
    ensureSelectCache(st, list);
    int top = st.cachedRowTops.empty() ? 0 : st.cachedRowTops[std::size_t(st.cachedSelectedRow)];
    int h = st.cachedRows.empty() ? 0 : rowHeight(st.cachedRows[std::size_t(st.cachedSelectedRow)]);
    // Example: top 900, row height 100 and viewport 500 give 900 - 200 = 700, which is then
    // clamped to [0, maxScroll].
    int off = std::clamp(top - (v - h) / 2, 0, maxScroll(st, v));
    st.scrollTarget = st.scrollingPos = off;
    st.scrollVel = 0;
    return st.selectedIdx;
}

void runSearch(SelectState& st, SongLists lists) {
    if (st.searchQuery.empty()) {
        lists.filteredInfos = lists.beatmapInfos;
    } else {
        // Over the names lower-cased when the library was handed in; the
        // result shares the library's entries: only the handles of the
        // matches are copied.
        const std::string q = library::LowerUnicode(st.searchQuery);
        const InfoList& all = lists.beatmapInfos;
        lists.filteredInfos = all.where([&](std::size_t i) {
            const auto n = all.lowerNames(i);
            return n.title.find(q) != std::string_view::npos || n.artist.find(q) != std::string_view::npos ||
                   n.version.find(q) != std::string_view::npos;
        });
    }
    resetAfterListChange(st);
}

bool refillEmptyList(SelectState& st, SongLists lists) {
    if (!lists.filteredInfos.empty() || !st.searchQuery.empty()) return false;
    lists.filteredInfos = lists.beatmapInfos;
    resetAfterListChange(st);
    return true;
}

void setOffsetField(SongLists lists, const std::string& path, int ms) {
    // Each list is searched by path; a path missing from one list is skipped there.
    for (InfoList* list : {&lists.beatmapInfos, &lists.filteredInfos}) {
        if (BeatmapInfo* e = list->find(path)) e->Offset = ms;
    }
}

void popLastCharacter(std::string& s) {
    if (s.empty()) return;
    std::size_t i = s.size() - 1;
    // Step back over continuation bytes (10xxxxxx) to the character's first byte.
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    // Example: "aé" is the bytes 61 C3 A9. i steps back from A9 to C3, and the erase leaves "a". A
    // string made only of continuation bytes stops at index 0 and is emptied.
    s.erase(i);
}

}  // namespace qv::game

#pragma once
// The song list model: the visible list (the whole library or the search
// result) grouped into beatmap sets, the virtual rows (one per set plus the
// difficulties of the set holding the selection), their geometry, choosing a
// row, the random pick and the search filter. Pure functions and functions
// over SelectState; the screen's input and drawing call them.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "game/screens/select/select_layout.h"
#include "game/screens/select/select_state.h"
#include "game/model/groups.h"
#include "game/model/info_list.h"
#include "game/model/song_rows.h"
#include "library/discovery.h"

namespace qv::game {

using library::BeatmapInfo;

// The two library lists song select reads: the whole library in discovery
// order and the visible list (the search result, or the library itself);
// both share the library's entries.
struct SongLists {
    InfoList& beatmapInfos;
    InfoList& filteredInfos;
};

// A row per group, plus a row per difficulty of every group whose first item
// has the selected difficulty's title, artist and mapper (the set id is not
// compared). The second value is the row of the selected path (the last such
// row), 0 when none.
std::pair<std::vector<rowRec>, int> buildVirtualRows(std::span<const BeatmapGroup> groups, const BeatmapInfo& selected);

// first path|last path|selected path|n:selectedIdx
std::string selectCacheKey(InfoView list, int selectedIdx);

// selectedIdx clamped to the list; 0 for an empty list.
int clampedSelection(int selectedIdx, std::size_t n);

// Puts groups built ahead (off the game thread, with their key) for a list
// about to be shown into the cache, so the next rebuild takes them instead of
// grouping the list again; a change of the list before then drops them. The
// groups held before are handed back through groups, for the caller to free.
void adoptPreparedGroups(SelectState& st, std::vector<BeatmapGroup>& groups, std::string key);

// Brings cachedGroups, cachedRows, cachedSelectedRow and the row tops up to
// date for the list and st.selectedIdx (clamped), rebuilding only when the
// key changed. The groups are rebuilt only when the list's part of the key
// changed or the key was cleared (unless groups prepared for the list were
// adopted since).
void ensureSelectCache(SelectState& st, InfoView list);

// The largest scroll offset for a viewport of height v.
int maxScroll(const SelectState& st, int v);

// The cached row whose [top, top + height) holds the content y, or -1 (a gap
// between rows, or outside the content).
int rowAtContentY(const SelectState& st, int contentY);
// The cached row under screen y with the list drawn at kListTop.
inline int rowUnderScreenY(const SelectState& st, int y) {
    return rowAtContentY(st, y + static_cast<int>(st.scrollingPos) - kListTop);
}

enum class ChooseOutcome {
    Nothing,      // no such row, an empty group, or a difficulty no longer listed
    Chosen,       // a new choice: its preview should start
    OpenPrepare,  // the chosen difficulty was clicked again
};

// Acts on a clicked row of rows/groups: selects the difficulty it stands for
// (a set row: its first difficulty) in list. Starting the preview or the
// fade is the caller's, by the outcome.
ChooseOutcome chooseRow(SelectState& st, std::span<const rowRec> rows, std::span<const BeatmapGroup> groups, int row,
                        const InfoList& list);

// Picks a set uniformly, then one of its difficulties uniformly, from
// filteredInfos (beatmapInfos when that is empty), seeded with seed; selects
// it, forgets the last click, and jumps the scroll so the row is centred in a
// viewport of height v. The picked index, or -1 for an empty list.
int selectRandomVisible(SelectState& st, SongLists lists, int v, std::uint64_t seed);

// The search filter: filteredInfos becomes the entries whose lower-cased
// title, artist or version contains the lower-cased query (the whole library
// for an empty query); the selection and scrolling reset.
void runSearch(SelectState& st, SongLists lists);

// With an empty visible list and an empty query the whole library is listed
// again (with the same resets as a search). True when it did so.
bool refillEmptyList(SelectState& st, SongLists lists);

// The Offset field of the first entry with this path, in both lists.
void setOffsetField(SongLists lists, const std::string& path, int ms);

// Removes the last UTF-8 character of s (a whole multi-byte letter).
void popLastCharacter(std::string& s);

}  // namespace qv::game

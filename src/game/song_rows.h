#pragma once
// The song list's shapes shared by song select and the thumbnail prefetches:
// a beatmap set with its difficulties, one row of the virtual list, and the
// fixed row geometry both must agree on.
#include <string>
#include <vector>

#include "library/discovery.h"

namespace qv::game {

struct BeatmapGroup {
    std::string Key;  // "Title|Artist|Creator|BeatmapSetID" of the first difficulty met
    std::string Title;
    std::string Artist;
    std::string Creator;
    std::string ThumbPath;  // Path of the first difficulty met: the group's thumbnail key
    std::vector<library::BeatmapInfo> Items;
};

struct rowRec {
    std::string kind;  // "group" or "diff"
    int group = 0;     // index into the group list
    int diff = -1;     // index into the group's Items; -1 for a "group" row
};

inline constexpr int kGroupRowHeight = 84;
inline constexpr int kDiffRowHeight = 54;
inline constexpr int kRowGap = 8;

inline int rowHeight(const rowRec& r) { return r.kind == "group" ? kGroupRowHeight : kDiffRowHeight; }

// A row with top y and height h is worth preparing when it lies within 100 px
// of the view: y + h >= max(0, scroll - 100) and y <= viewHeight + scroll + 100.
inline bool rowNearView(int y, int h, int scroll, int viewHeight) {
    int lo = scroll - 100 > 0 ? scroll - 100 : 0;
    return y + h >= lo && y <= viewHeight + scroll + 100;
}

}  // namespace qv::game

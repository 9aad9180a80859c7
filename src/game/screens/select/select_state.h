#pragma once
// Song select's own state: the list position, the search, the cached groups
// and rows of the visible list, and what the screen remembers between ticks
// (click cooldown, the last leaderboard request, the reusable list image).
// Game thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "game/screens/common/info_panel.h"
#include "game/model/groups.h"
#include "game/model/song_rows.h"
#include "platform/image.h"

namespace qv::game {

// The online leaderboard of one difficulty as the information panel shows it.
struct PanelBoard {
    std::string md5;
    bool loaded = false;
    std::vector<PanelScore> rows;  // best first
};

struct SelectState {
    int selectedIdx = 0;       // index of the selected difficulty in the visible list
    int lastSelectedIdx = -1;  // the index last chosen by a click; -1 when none (or after a random pick)

    std::string searchQuery;
    bool searchDirty = false;  // the query changed; the filter runs at the start of the next update

    double scrollingPos = 0;  // the offset the list is drawn at
    double scrollTarget = 0;  // the offset scrollingPos eases towards
    double scrollVel = 0;     // wheel momentum

    // The row cache. cachedInfosKey is "first path|last path|selected path|n:selectedIdx";
    // clearing it forces a rebuild of the groups and the rows.
    std::string cachedInfosKey;
    std::vector<BeatmapGroup> cachedGroups;
    std::vector<rowRec> cachedRows;
    int cachedSelectedRow = 0;
    // Kept with the rows so no tick walks them: each row's top and the content height.
    std::vector<int> cachedRowTops;
    int cachedContentHeight = 0;
    // The list part of the key (first path|last path|n): the groups depend on
    // the list alone, so a new selection rebuilds only the rows.
    std::string cachedGroupsKey;
    // cachedGroups were built ahead for the list being installed: the next
    // rebuild keeps them though the key was cleared.
    bool cachedGroupsPrepared = false;
    // Reused by the cache's checks and rebuilds, so a tick allocates nothing.
    std::string keyScratch;
    GroupingScratch groupingScratch;

    TimePoint clickCooldownUntil{};  // list clicks before this are ignored

    int lastLeaderboardIdx = -1;     // selectedIdx at the last leaderboard request
    std::string lastLeaderboardMD5;  // hash of the selected file at that request
    PanelBoard shownBoard;           // the rows last shown, by hash
    int boardFocus = -1;             // the leaderboard row Tab gave the focus; -1: the list has it

    // The offscreen list image, remade only when its size changes.
    platform::Image listSurf;
    int listSurfW = 0, listSurfH = 0;
    int rowsDrawn = 0;  // rows rasterised in the last frame
};

}  // namespace qv::game

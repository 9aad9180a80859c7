#pragma once
// Grouping a list of difficulties into beatmap sets, and the keys the groups
// of a list are known by. Pure functions: song select builds its rows from
// the groups, and the library store builds them ahead for a list it is about
// to install.
#include <cstdint>
#include <string>
#include <vector>

#include "game/model/info_list.h"
#include "game/model/song_rows.h"
#include "library/discovery.h"

namespace qv::game {

// "Title|Artist|Creator|BeatmapSetID".
std::string groupKey(const library::BeatmapInfo& info);

// One group per set, in the order the sets first occur; within a set the
// difficulties in the order met, each path once. Nothing is sorted.
std::vector<BeatmapGroup> buildGroupsFromInfos(InfoView infos);

// The working memory of a grouping, kept by whoever groups often.
struct GroupingScratch {
    std::vector<std::uint32_t> groupOfSet, groupOf, counts;
};
// The same into groups, reusing the memory of the groups it held and of scratch.
void fillGroupsFromInfos(std::vector<BeatmapGroup>& groups, InfoView infos, GroupingScratch& scratch);

// Appends "first path|last path|" of list to out.
void AppendListKey(std::string& out, InfoView list);
// The key the groups of a list are cached under: first path|last path|n.
std::string groupsKeyOf(InfoView list);

}  // namespace qv::game

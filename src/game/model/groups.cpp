#include "game/model/groups.h"

#include <cstdio>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv::game {

using library::BeatmapInfo;

namespace {

// Sets are small, so a duplicate path is found by a scan; a set that grows
// large gets a set of its paths so the pass stays linear. The paths are
// views into the list being grouped, which outlives the pass.
constexpr std::size_t kScanLimit = 32;
using BigSets = std::unordered_map<std::size_t, std::unordered_set<std::string_view>>;

bool alreadyIn(const BeatmapGroup& g, std::size_t gi, BigSets& big, std::string_view path) {
    if (g.Items.size() < kScanLimit) {
        for (const auto& item : g.Items) {
            if (item.Path == path) return true;
        }
        return false;
    }
    auto [it, fresh] = big.try_emplace(gi);
    if (fresh) {
        for (const auto& item : g.Items) it->second.insert(item.Path);
    }
    return !it->second.emplace(path).second;
}

bool sameSet(const BeatmapInfo& a, const BeatmapInfo& b) {
    return a.BeatmapSetID == b.BeatmapSetID && a.Title == b.Title && a.Artist == b.Artist && a.Creator == b.Creator;
}

}  // namespace

void AppendListKey(std::string& out, InfoView list) {
    if (!list.empty()) out += list.front().Path;
    out += '|';
    if (!list.empty()) out += list.back().Path;
    out += '|';
}

namespace {

void writeGroupKey(std::string& k, const BeatmapInfo& info) {
    k.clear();
    k += info.Title;
    k += '|';
    k += info.Artist;
    k += '|';
    k += info.Creator;
    k += '|';
    char num[24];
    int len = std::snprintf(num, sizeof num, "%lld", static_cast<long long>(info.BeatmapSetID));
    k.append(num, std::size_t(len));
}

// Makes group number `used` the start of the set of info, reusing the
// strings and the item memory of a group left from an earlier build.
void openGroup(std::vector<BeatmapGroup>& groups, std::size_t used, const BeatmapInfo& info) {
    if (used == groups.size()) groups.emplace_back();
    BeatmapGroup& g = groups[used];
    writeGroupKey(g.Key, info);
    g.Title = info.Title;
    g.Artist = info.Artist;
    g.Creator = info.Creator;
    g.ThumbPath = info.Path;
    g.Items.clear();
}

// The group of every entry, the groups opened in order of first appearance.
// With the set numbers the list was handed in with, no names are compared or
// hashed and only a set's first difficulty is read.
std::size_t assignGroups(std::vector<BeatmapGroup>& groups, InfoView infos, std::vector<std::uint32_t>& groupOf,
                         std::vector<std::uint32_t>& groupOfSet) {
    std::size_t used = 0;
    if (const auto* sets = infos.sets()) {
        constexpr std::uint32_t kNone = ~0u;
        groupOfSet.assign(sets->count, kNone);
        for (std::size_t k = 0; k < infos.size(); ++k) {
            std::uint32_t& g = groupOfSet[sets->of[infos.origin(k)]];
            if (g == kNone) {
                g = std::uint32_t(used);
                openGroup(groups, used++, infos[k]);
            }
            groupOf[k] = g;
        }
        return used;
    }
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_map<SetIdentity, std::uint32_t, SetIdentityHash> byId(&arena);
    byId.reserve(infos.size() / 2 + 1);
    std::uint32_t gi = 0;
    for (std::size_t k = 0; k < infos.size(); ++k) {
        const BeatmapInfo& info = infos[k];
        // A set's difficulties are mostly listed together: the one before
        // it names the group without a lookup.
        if (k == 0 || !sameSet(info, infos[k - 1])) {
            auto [it, fresh] = byId.try_emplace(SetIdentity{info.Title, info.Artist, info.Creator, info.BeatmapSetID},
                                                std::uint32_t(used));
            if (fresh) openGroup(groups, used++, info);
            gi = it->second;
        }
        groupOf[k] = gi;
    }
    return used;
}

}  // namespace

std::string groupKey(const BeatmapInfo& info) {
    std::string k;
    writeGroupKey(k, info);
    return k;
}

void fillGroupsFromInfos(std::vector<BeatmapGroup>& groups, InfoView infos, GroupingScratch& scratch) {
    // Two passes, so that every group's items are allocated at most once:
    // the group of each entry, then the items.
    std::vector<std::uint32_t>& groupOf = scratch.groupOf;
    std::vector<std::uint32_t>& counts = scratch.counts;
    groupOf.resize(infos.size());
    const std::size_t used = assignGroups(groups, infos, groupOf, scratch.groupOfSet);
    groups.resize(used);
    counts.assign(used, 0);
    for (std::uint32_t g : groupOf) ++counts[g];
    for (std::size_t i = 0; i < used; ++i) groups[i].Items.reserve(counts[i]);
    // A path is looked for among its group's items only when the list may
    // hold it twice: always for a plain array, for a handed-in list only
    // when the library lists it twice.
    const auto* sets = infos.sets();
    BigSets big;
    for (std::size_t k = 0; k < infos.size(); ++k) {
        BeatmapGroup& g = groups[groupOf[k]];
        const bool mayRepeat = !sets || sets->repeatsPath[infos.origin(k)];
        if (mayRepeat && alreadyIn(g, groupOf[k], big, infos[k].Path)) continue;
        g.Items.push_back(infos.share(k));
    }
}

std::vector<BeatmapGroup> buildGroupsFromInfos(InfoView infos) {
    std::vector<BeatmapGroup> groups;
    GroupingScratch scratch;
    fillGroupsFromInfos(groups, infos, scratch);
    return groups;
}

std::string groupsKeyOf(InfoView list) {
    std::string k;
    AppendListKey(k, list);
    k += std::to_string(list.size());
    return k;
}

}  // namespace qv::game

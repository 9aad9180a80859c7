#pragma once
// The song list's shapes shared by song select and the thumbnail prefetches:
// a beatmap set with its difficulties, one row of the virtual list, and the
// fixed row geometry both must agree on.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "game/model/info_iterator.h"
#include "library/discovery.h"

namespace qv::game {

// The difficulties of one set: read-only handles to the entries of the list
// the groups were built from, so grouping a large library copies no
// difficulty. A list that later changes an entry copies it first, so what a
// group holds never changes under it (it may only show older values until
// the groups are built again).
class GroupItems {
public:
    using Handle = std::shared_ptr<const library::BeatmapInfo>;

    struct Source {
        const Handle* h = nullptr;
        const library::BeatmapInfo& at(std::ptrdiff_t i) const { return *h[i]; }
    };
    using iterator = InfoIterator<Source>;

    GroupItems() = default;
    // Copies of the given difficulties, for groups made by hand.
    GroupItems(std::initializer_list<library::BeatmapInfo> items) {
        items_.reserve(items.size());
        for (const auto& i : items) push_back(i);
    }

    void push_back(Handle h) { items_.push_back(std::move(h)); }
    void push_back(const library::BeatmapInfo& info) {
        items_.push_back(std::make_shared<const library::BeatmapInfo>(info));
    }

    void reserve(std::size_t n) { items_.reserve(n); }
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const library::BeatmapInfo& operator[](std::size_t i) const { return *items_[i]; }
    const library::BeatmapInfo& front() const { return *items_.front(); }
    const library::BeatmapInfo& back() const { return *items_.back(); }
    iterator begin() const { return {Source{items_.data()}, 0}; }
    iterator end() const { return {Source{items_.data()}, std::ptrdiff_t(items_.size())}; }

private:
    std::vector<Handle> items_;
};

struct BeatmapGroup {
    std::string Key;  // "Title|Artist|Creator|BeatmapSetID" of the first difficulty met
    std::string Title;
    std::string Artist;
    std::string Creator;
    std::string ThumbPath;  // Path of the first difficulty met: the group's thumbnail key
    GroupItems Items;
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

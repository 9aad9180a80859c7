#pragma once
// A list of difficulties with a path -> index map, so finding an entry by its
// path does not scan the list. Copies share the entries until one of them is
// changed, so handing the whole library to the filtered list costs nothing.
// Game-thread data: the library store builds these off the game thread and
// hands them in whole.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/discovery.h"

namespace qv::game {

class InfoList {
public:
    InfoList() = default;
    explicit InfoList(std::vector<library::BeatmapInfo> items) { assign(std::move(items)); }

    void assign(std::vector<library::BeatmapInfo> items);
    void clear() { d_.reset(); }

    const std::vector<library::BeatmapInfo>& items() const { return d_ ? d_->items : empty_; }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const library::BeatmapInfo& operator[](std::size_t i) const { return items()[i]; }
    const library::BeatmapInfo& front() const { return items().front(); }
    const library::BeatmapInfo& back() const { return items().back(); }
    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }

    // Index of the first entry with this path, or -1.
    int indexOf(std::string_view path) const;
    // The first entry with this path, for changing its values (never its
    // Path: the index would go stale); null when there is none. A list that
    // shares its entries with a copy gets its own entries first.
    library::BeatmapInfo* find(std::string_view path);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Data {
        std::vector<library::BeatmapInfo> items;
        std::unordered_map<std::string, int, Hash, std::equal_to<>> index;  // first index of each path
    };
    static const std::vector<library::BeatmapInfo> empty_;
    std::shared_ptr<Data> d_;
};

}  // namespace qv::game

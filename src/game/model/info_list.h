#pragma once
// A list of difficulties that finds an entry by its path without scanning.
// Copies and filtered lists share the entries, each held once, and the path
// index of the list they came from: handing the whole library to the visible
// list, or filtering it by a search, copies handles only. Changing an entry
// through one list gives that list its own copy of that entry alone. The
// lower-cased names a search looks in are made once, with the path index.
// Game-thread data: the library store builds these off the game thread and
// hands them in whole.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/model/info_iterator.h"
#include "library/discovery.h"

namespace qv::game {

namespace info_list_detail {

// One entry of a list: the difficulty, shared with the lists made from this
// one, and its position in the list the path index was built for.
struct Entry {
    std::shared_ptr<library::BeatmapInfo> info;
    std::uint32_t origin = 0;
};

// Which set each position of an assigned list belongs to, numbered densely
// in order of first appearance (a set: title, artist, mapper and set id),
// and whether a position repeats the path of an earlier one. Made with the
// path index, so grouping a list made from it reads no names.
struct Sets {
    std::vector<std::uint32_t> of;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> repeatsPath;
};

}  // namespace info_list_detail

// A set's identity (title, artist, mapper, set id) as views into entries that
// outlive it, for numbering or grouping sets without building key texts.
struct SetIdentity {
    std::string_view title, artist, creator;
    std::int64_t setId;
    bool operator==(const SetIdentity&) const = default;
};
struct SetIdentityHash {
    std::size_t operator()(const SetIdentity& k) const noexcept {
        std::hash<std::string_view> h;
        std::size_t x = h(k.title);
        x = x * 1000003 ^ h(k.artist);
        x = x * 1000003 ^ h(k.creator);
        return x * 1000003 ^ std::hash<std::int64_t>{}(k.setId);
    }
};

// A read-only, random-access view of difficulties: a list's entries, or a
// plain array (a vector or span converts to it).
class InfoView {
public:
    // Position i of a plain array or of a list's entries. Holds the view's
    // pointers, so an iterator outlives a temporary view.
    struct Source {
        const library::BeatmapInfo* flat = nullptr;
        const info_list_detail::Entry* entries = nullptr;
        const library::BeatmapInfo& at(std::ptrdiff_t i) const { return entries ? *entries[i].info : flat[i]; }
    };
    using iterator = InfoIterator<Source>;

    InfoView() = default;
    InfoView(const std::vector<library::BeatmapInfo>& v) : flat_(v.data()), n_(v.size()) {}
    InfoView(std::span<const library::BeatmapInfo> s) : flat_(s.data()), n_(s.size()) {}
    explicit InfoView(std::span<const info_list_detail::Entry> e, const info_list_detail::Sets* sets = nullptr)
        : entries_(e.data()), sets_(sets), n_(e.size()) {}

    // The set numbering of the list's entries; null for a plain array.
    const info_list_detail::Sets* sets() const { return sets_; }
    // Entry i's position in the list the numbering was made for.
    std::uint32_t origin(std::size_t i) const { return entries_[i].origin; }

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const library::BeatmapInfo& operator[](std::size_t i) const { return entries_ ? *entries_[i].info : flat_[i]; }
    const library::BeatmapInfo& front() const { return (*this)[0]; }
    const library::BeatmapInfo& back() const { return (*this)[n_ - 1]; }
    // A handle to entry i that keeps it alive: the list's own entry, or a
    // copy of an element of a plain array (which may not outlive the handle).
    std::shared_ptr<const library::BeatmapInfo> share(std::size_t i) const {
        if (entries_) return entries_[i].info;
        return std::make_shared<const library::BeatmapInfo>(flat_[i]);
    }
    iterator begin() const { return {Source{flat_, entries_}, 0}; }
    iterator end() const { return {Source{flat_, entries_}, std::ptrdiff_t(n_)}; }

private:
    const library::BeatmapInfo* flat_ = nullptr;
    const info_list_detail::Entry* entries_ = nullptr;
    const info_list_detail::Sets* sets_ = nullptr;
    std::size_t n_ = 0;
};

class InfoList {
public:
    InfoList() = default;
    explicit InfoList(std::vector<library::BeatmapInfo> items) { assign(std::move(items)); }

    void assign(std::vector<library::BeatmapInfo> items);
    void clear() { d_.reset(); }

    InfoView items() const {
        return d_ ? InfoView(std::span<const Entry>(d_->entries), d_->index ? &d_->index->sets : nullptr) : InfoView();
    }
    std::size_t size() const { return d_ ? d_->entries.size() : 0; }
    bool empty() const { return size() == 0; }
    const library::BeatmapInfo& operator[](std::size_t i) const { return *d_->entries[i].info; }
    const library::BeatmapInfo& front() const { return (*this)[0]; }
    const library::BeatmapInfo& back() const { return (*this)[size() - 1]; }

    InfoView::iterator begin() const { return items().begin(); }
    InfoView::iterator end() const { return items().end(); }

    // Index of the first entry with this path, or -1.
    int indexOf(std::string_view path) const;
    // The first entry with this path, for changing its values (never its
    // Path, Title, Artist, Creator, Version or BeatmapSetID: the indexes and
    // set numbers would go stale); null when there is none. An entry this
    // list shares with another list (or with song select's groups) is
    // copied first.
    library::BeatmapInfo* find(std::string_view path);

    // The lower-cased Title, Artist and Version of entry i.
    struct LowerNames {
        std::string_view title, artist, version;
    };
    LowerNames lowerNames(std::size_t i) const {
        const PathIndex& x = *d_->index;
        const std::uint32_t* b = x.bounds.data() + 3 * std::size_t(d_->entries[i].origin);
        const char* t = x.lowered.data();
        return {{t + b[0], b[1] - b[0]}, {t + b[1], b[2] - b[1]}, {t + b[2], b[3] - b[2]}};
    }

    // The entries i for which keep(i) is true, in order, sharing the entries
    // and the indexes with this list.
    template <class Keep>
    InfoList where(Keep&& keep) const {
        InfoList out;
        if (!d_) return out;
        auto d = std::make_shared<Data>();
        d->index = d_->index;
        const auto& entries = d_->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (keep(i)) d->entries.push_back(entries[i]);
        }
        out.d_ = std::move(d);
        return out;
    }

private:
    using Entry = info_list_detail::Entry;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Built once per assign and never changed: paths and names never change.
    struct PathIndex {
        std::size_t count = 0;  // entries of the assigned list
        std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> first;  // path -> first position
        std::unordered_map<std::uint32_t, std::uint32_t> next;  // position -> next position with the same path
        // The lower-cased names in one block, field f of position p at
        // [bounds[3p + f], bounds[3p + f + 1]): a search reads them in order.
        std::string lowered;
        std::vector<std::uint32_t> bounds;
        info_list_detail::Sets sets;
    };
    struct Data {
        std::vector<Entry> entries;  // positions in the assigned list strictly rising
        std::shared_ptr<const PathIndex> index;
    };
    std::shared_ptr<Data> d_;
};

}  // namespace qv::game

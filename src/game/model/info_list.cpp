/*
 * Builds and searches an InfoList's shared data. assign indexes a fresh vector once: path chains,
 * lower-cased names and set numbers. Every list filtered from it reuses that index while holding
 * only some of its entries. indexOf answers from the index, directly for the whole list or by
 * following the path's chain through a filtered one. find adds copy-on-write on top of indexOf, so
 * a change made through one list stays out of the others.
 */
#include "game/model/info_list.h"

#include <algorithm>

#include "library/text.h"

namespace qv::game {

namespace {

// Appends s lower-cased; plain ASCII (most names) skips the Unicode tables.
void appendLower(std::string& out, std::string_view s) {
    // Any byte of 0x80 or above means non-ASCII text, which goes through the Unicode lowering
    // instead.
    if (!std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out += library::LowerUnicode(s);
        return;
    }
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Numbers the sets of the entries in order of first appearance.
void numberSets(info_list_detail::Sets& sets, const std::vector<info_list_detail::Entry>& entries) {
    std::unordered_map<SetIdentity, std::uint32_t, SetIdentityHash> number;
    number.reserve(entries.size() / 2 + 1);
    sets.of.resize(entries.size());
    sets.repeatsPath.assign(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = *entries[i].info;
        // A new identity takes the next number, so entries of sets X, Y, X get numbers 0, 1, 0 and
        // count ends at 2.
        auto [it, fresh] = number.try_emplace(SetIdentity{e.Title, e.Artist, e.Creator, e.BeatmapSetID}, sets.count);
        if (fresh) ++sets.count;
        sets.of[i] = it->second;
    }
}

}  // namespace

void InfoList::assign(std::vector<library::BeatmapInfo> items) {
    auto index = std::make_shared<PathIndex>();
    index->count = items.size();
    index->first.reserve(items.size());
    // The last position seen of each path, to chain equal paths in order.
    std::unordered_map<std::uint32_t, std::uint32_t> lastOf;
    // Three starts per entry plus one closing bound, so each field ends where the next one starts.
    index->bounds.reserve(3 * items.size() + 1);
    auto d = std::make_shared<Data>();
    d->entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto pos = std::uint32_t(i);
        auto [it, fresh] = index->first.try_emplace(items[i].Path, pos);
        if (!fresh) {
            // For paths A, B, A: at position 2 lastOf maps 0 to 0, next[0] becomes 2, then lastOf
            // maps 0 to 2, so a later A would chain from 2.
            auto [last, firstDup] = lastOf.try_emplace(it->second, it->second);
            index->next[last->second] = pos;
            last->second = pos;
        }
        for (const std::string* name : {&items[i].Title, &items[i].Artist, &items[i].Version}) {
            index->bounds.push_back(std::uint32_t(index->lowered.size()));
            appendLower(index->lowered, *name);
        }
        // The item is moved only after its path and names were read above; its origin is its
        // position here.
        d->entries.push_back({std::make_shared<library::BeatmapInfo>(std::move(items[i])), pos});
    }
    index->bounds.push_back(std::uint32_t(index->lowered.size()));
    numberSets(index->sets, d->entries);
    // Every chain target is a later repeat, so in A, B, A only position 2 is marked; grouping
    // looks for duplicates only at marked positions.
    for (const auto& [pos, next] : index->next) index->sets.repeatsPath[next] = 1;
    d->index = std::move(index);
    d_ = std::move(d);
}

int InfoList::indexOf(std::string_view path) const {
    if (!d_ || !d_->index) return -1;
    const PathIndex& index = *d_->index;
    auto it = index.first.find(path);
    if (it == index.first.end()) return -1;
    const auto& entries = d_->entries;
    // The whole assigned list: positions are indices.
    if (entries.size() == index.count) return int(it->second);
    // A part of it, in the same order: the first of the path's positions it holds.
    for (std::uint32_t pos = it->second;;) {
        // Origins rise strictly, so a binary search tells whether this position survived the
        // filter; if not, the path's next position is tried.
        auto e = std::lower_bound(entries.begin(), entries.end(), pos,
                                  [](const Entry& x, std::uint32_t p) { return x.origin < p; });
        if (e != entries.end() && e->origin == pos) return int(e - entries.begin());
        auto n = index.next.find(pos);
        if (n == index.next.end()) return -1;
        pos = n->second;
    }
}

library::BeatmapInfo* InfoList::find(std::string_view path) {
    int i = indexOf(path);
    if (i < 0) return nullptr;
    // Copying Data first leaves other lists' entry vectors untouched; the entry itself is then
    // copied if another list or group still holds it.
    if (d_.use_count() > 1) d_ = std::make_shared<Data>(*d_);  // copies the handles only
    auto& info = d_->entries[std::size_t(i)].info;
    if (info.use_count() > 1) info = std::make_shared<library::BeatmapInfo>(*info);
    return info.get();
}

}  // namespace qv::game

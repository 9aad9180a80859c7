/*
 * Builds the shared entries-and-path-index block behind InfoList; lookups read it, and find copies
 * it first when another list shares it.
 */
#include "game/services/info_list.h"

namespace qv::game {

const std::vector<library::BeatmapInfo> InfoList::empty_;

void InfoList::assign(std::vector<library::BeatmapInfo> items) {
    auto d = std::make_shared<Data>();
    d->items = std::move(items);
    d->index.reserve(d->items.size());
    // On a repeated path try_emplace keeps the first index.
    for (std::size_t i = 0; i < d->items.size(); ++i) d->index.try_emplace(d->items[i].Path, int(i));
    d_ = std::move(d);
}

int InfoList::indexOf(std::string_view path) const {
    if (!d_) return -1;
    auto it = d_->index.find(path);
    return it == d_->index.end() ? -1 : it->second;
}

library::BeatmapInfo* InfoList::find(std::string_view path) {
    int i = indexOf(path);
    if (i < 0) return nullptr;
    // Copy before handing out a writable pointer, so lists sharing the block keep their entries.
    if (d_.use_count() > 1) d_ = std::make_shared<Data>(*d_);
    return &d_->items[std::size_t(i)];
}

}  // namespace qv::game

/*
 * Keeps the online page's three lists and the set previews filled from the game server. Each list
 * request goes through ask, which numbers it and runs the fetch on a background task that posts a
 * numbered Answer into that list's inbox. Adopt, on the game thread, applies only the answer whose
 * number matches the newest request. Previews take their own path: ids are queued under previewMu_
 * and fetched one at a time by a single worker task, and Adopt turns the decoded bitmaps into
 * images.
 */
#include "game/services/online_catalog.h"

#include "core/log.h"

namespace qv::game::services {

OnlineCatalog::OnlineCatalog(std::string baseURL, std::atomic<bool>* flag) : server_(std::move(baseURL), flag) {}

template <class T, class F>
void OnlineCatalog::ask(Listing<T>& list, Inbox<Answer<T>>& inbox, F fetch) {
    // Example: two searches in a row set asked to 1 and then 2. If answer 1 arrives late, adopt
    // skips it, and loading stays true until answer 2 comes.
    const std::uint64_t n = ++list.asked;
    list.loading = true;
    // inbox is captured by reference. It is a member, and tasks_ is destroyed first, so the inbox
    // outlives the task.
    tasks_.Run([this, n, &inbox, fetch = std::move(fetch)](std::stop_token) {
        inbox.Post(Answer<T>{n, fetch(server_, &tasks_.Stopping())});
    });
}

template <class T>
void OnlineCatalog::adopt(Listing<T>& list, Inbox<Answer<T>>& inbox) {
    for (auto& a : inbox.Take()) {
        if (a.asked != list.asked) continue;  // a newer request is on its way
        list.loading = false;
        if (a.value) {
            list.value = std::move(*a.value);
            list.error.clear();
        } else {
            // A failure keeps the previous value on show and records only why.
            list.error = a.value.error().what();
        }
    }
}

void OnlineCatalog::Adopt() {
    adopt(sets_, setsIn_);
    adopt(rankings_, rankingsIn_);
    adopt(recent_, recentIn_);
    for (auto& p : previewsIn_.Take()) {
        if (!p.picture) {
            previewsFailed_.insert(p.setID);
            continue;
        }
        auto img = platform::Image::FromBitmap(*p.picture);
        // A bitmap that cannot become an image is neither stored nor marked failed, so it is not
        // asked for again this run.
        if (img) previews_[p.setID] = std::make_unique<platform::Image>(std::move(*img));
    }
}

void OnlineCatalog::SearchSets(std::string query, int page) {
    // A picture that could not be fetched is tried again with the next list.
    for (std::int64_t id : previewsFailed_) previewsAsked_.erase(id);
    previewsFailed_.clear();
    setsQuery_ = query;
    // Pages start at 1: a page of 0 or below is asked for as page 1.
    setsPage_ = std::max(page, 1);
    ask(sets_, setsIn_, [query = std::move(query), page = setsPage_](const net::GameServer& s, const auto* cancel) {
        return s.ListSets(query, page, cancel);
    });
}

void OnlineCatalog::RequestRankings(int page) {
    ask(rankings_, rankingsIn_,
        [page](const net::GameServer& s, const auto* cancel) { return s.Rankings(page, cancel); });
}

void OnlineCatalog::RequestRecentPlays() {
    ask(recent_, recentIn_, [](const net::GameServer& s, const auto* cancel) { return s.RecentPlays(cancel); });
}

void OnlineCatalog::RequestPreview(std::int64_t setID) {
    // insert().second is false for an id already asked, so each id is queued at most once until a
    // failure frees it.
    if (!previewsAsked_.insert(setID).second) return;
    std::lock_guard lk(previewMu_);
    previewQueue_.push_back(setID);
    // The running flag is read under the same lock the worker holds when it finds the queue empty
    // and quits. An id pushed now is therefore either taken by that worker or starts a new one.
    if (previewTaskRunning_) return;
    previewTaskRunning_ = true;
    tasks_.Run([this](std::stop_token) { fetchPreviews(); });
}

void OnlineCatalog::fetchPreviews() {
    for (;;) {
        std::int64_t id;
        {
            std::lock_guard lk(previewMu_);
            if (previewQueue_.empty() || tasks_.Stopping().load()) {
                previewTaskRunning_ = false;
                return;
            }
            id = previewQueue_.front();
            previewQueue_.pop_front();
        }
        // A failed fetch or decode posts an empty picture, which Adopt records as failed.
        PreviewIn in{id, std::nullopt};
        if (auto bytes = server_.FetchPreview(id, &tasks_.Stopping())) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes->data());
            if (auto bmp = platform::DecodeImage({p, bytes->size()})) in.picture = std::move(*bmp);
            else Logf("[online] the preview of set {} cannot be read: {}", id, bmp.error().what());
        }
        previewsIn_.Post(std::move(in));
    }
}

const platform::Image* OnlineCatalog::Preview(std::int64_t setID) const {
    auto it = previews_.find(setID);
    return it == previews_.end() ? nullptr : it->second.get();
}

}  // namespace qv::game::services

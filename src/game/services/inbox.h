#pragma once
// The one way background work reaches the game thread.
//
// The rule: the Game's state (every screen's fields, the library lists, the
// thumbnails map, the discovery flags) belongs to the game thread alone and
// has no lock. A service that runs work on its own threads keeps its locks
// private and hands results back by posting them to its inbox; the Game
// adopts every inbox at the start of a tick (Game::adoptHandIns), before any
// screen runs. A screen never takes a lock and never waits for a thread.
// A hand-in arrives ready to use (lists indexed, groups built), so adopting
// it is a few moves; what it replaces goes back to its service to be freed
// there (LibraryStore::Retire), not on the game thread.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::game::services {

template <class T>
class Inbox {
public:
    // Any thread.
    void Post(T item) {
        std::lock_guard lk(mu_);
        items_.push_back(std::move(item));
        pending_.store(true, std::memory_order_release);
    }

    // Game thread: everything posted so far, oldest first. A tick with
    // nothing posted costs one atomic load.
    std::vector<T> Take() {
        std::vector<T> out;
        if (!pending_.load(std::memory_order_acquire)) return out;
        std::lock_guard lk(mu_);
        out.swap(items_);
        pending_.store(false, std::memory_order_relaxed);
        return out;
    }

private:
    std::mutex mu_;
    std::vector<T> items_;
    std::atomic<bool> pending_{false};
};

}  // namespace qv::game::services

/*
 * Keeps the leaderboards fetched so far in a map guarded by a reader/writer lock: lookups from any
 * thread share it, and a store takes it alone. LoadLeaderboard checks the store first, then
 * fetches on a background task, stores only a successful result and calls onStored on that task's
 * thread.
 */
#include "net/leaderboards.h"

#include <mutex>

namespace qv::net {

std::optional<std::vector<RemoteScore>> LeaderboardStore::Lookup(std::string_view md5) const {
    std::shared_lock lk(leaderboardLock);
    auto it = leaderboards.find(md5);
    if (it == leaderboards.end()) return std::nullopt;
    // Returns a copy, so the caller keeps nothing that depends on the lock.
    return it->second;
}

bool LeaderboardStore::Has(std::string_view md5) const {
    std::shared_lock lk(leaderboardLock);
    return leaderboards.contains(md5);
}

void LeaderboardStore::Put(const std::string& md5, std::vector<RemoteScore> list) {
    std::unique_lock lk(leaderboardLock);
    leaderboards[md5] = std::move(list);
}

void LoadLeaderboard(const GameServer& server, const std::string& md5, LeaderboardStore& store, TaskGroup& tasks,
                     std::function<void(const std::string&)> onStored) {
    // The check and the later Put take the lock separately, so two calls made before a fetch
    // finishes both get past here.
    if (store.Has(md5)) return;
    tasks.Run([&server, &store, &tasks, md5, onStored = std::move(onStored)](std::stop_token) {
        // Passing the group's Stopping flag as the request's cancel flag lets the group's
        // destructor end a fetch that is still running.
        auto list = server.FetchLeaderboard(md5, &tasks.Stopping());
        if (!list) return;
        store.Put(md5, std::move(*list));
        if (onStored) onStored(md5);
    });
}

}  // namespace qv::net

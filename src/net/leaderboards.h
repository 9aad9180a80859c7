#pragma once
// The online leaderboards fetched this run, by beatmap hash. A list is
// fetched at most once successfully per run and never refreshed; a failed
// fetch stores nothing, so asking again retries.
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/game_server.h"
#include "net/tasks.h"

namespace qv::net {

class LeaderboardStore {
public:
    // The list stored for md5 (possibly empty), or nothing when none is
    // stored yet: never asked for, still being fetched, or the fetch failed.
    std::optional<std::vector<RemoteScore>> Lookup(std::string_view md5) const;
    bool Has(std::string_view md5) const;
    // Stores (or replaces) md5's list.
    void Put(const std::string& md5, std::vector<RemoteScore> list);

private:
    mutable std::shared_mutex leaderboardLock;
    std::map<std::string, std::vector<RemoteScore>, std::less<>> leaderboards;
};

// Unless store already holds md5's list, starts a task in tasks that fetches
// it and stores it; onStored(md5), when given, runs on that task after the
// list is stored. An error stores nothing. Two calls before the first fetch
// ends both fetch; the later answer wins. server, store and the callback's
// captures must outlive tasks.
void LoadLeaderboard(const GameServer& server, const std::string& md5, LeaderboardStore& store, TaskGroup& tasks,
                     std::function<void(const std::string&)> onStored = {});

}  // namespace qv::net

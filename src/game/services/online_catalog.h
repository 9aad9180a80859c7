#pragma once
// What the online page lists from the game server: the sets players
// uploaded (searched, a page at a time, with their preview pictures), the
// players' rankings and the latest verified plays. Every request runs on a
// background task; the game thread asks, and reads the answers as of the
// last Adopt. A newer request of a list replaces an older one still on its
// way: a late answer is dropped.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/services/inbox.h"
#include "net/game_server.h"
#include "net/tasks.h"
#include "platform/image.h"

namespace qv::game::services {

// A list as of the last Adopt: the answer of the newest request, or why it
// failed.
template <class T>
struct Listing {
    bool loading = false;      // the newest request is on its way
    std::optional<T> value;    // the last answer (kept while a newer one loads)
    std::string error;         // the newest request failed: why
    std::uint64_t asked = 0;   // requests made; the answer of the newest counts
};

class OnlineCatalog {
public:
    explicit OnlineCatalog(std::string baseURL = net::ServerBaseURL(), std::atomic<bool>* flag = &net::OnlineFlag());
    // Abandons the requests in flight and joins the tasks.
    ~OnlineCatalog() = default;
    OnlineCatalog(const OnlineCatalog&) = delete;
    OnlineCatalog& operator=(const OnlineCatalog&) = delete;

    // Game thread, at the start of a tick.
    void Adopt();

    // One page (from 1) of the sets whose fields hold every word of query.
    void SearchSets(std::string query, int page);
    const Listing<net::SetPage>& Sets() const { return sets_; }
    // The query and page of the newest search.
    const std::string& SetsQuery() const { return setsQuery_; }
    int SetsPage() const { return setsPage_; }

    // Fetched once per run (one that failed again after the next search),
    // one at a time; Preview is null until it is in (or when there is none).
    void RequestPreview(std::int64_t setID);
    const platform::Image* Preview(std::int64_t setID) const;

    void RequestRankings(int page);
    const Listing<net::RankingPage>& Rankings() const { return rankings_; }
    void RequestRecentPlays();
    const Listing<std::vector<net::RemotePlay>>& RecentPlays() const { return recent_; }

    // Tests: returns when every task started so far has finished.
    void WaitIdle() { tasks_.Wait(); }

private:
    template <class T>
    struct Answer {
        std::uint64_t asked = 0;
        Result<T> value;
    };
    template <class T, class F>
    void ask(Listing<T>& list, Inbox<Answer<T>>& inbox, F fetch);
    template <class T>
    static void adopt(Listing<T>& list, Inbox<Answer<T>>& inbox);
    void fetchPreviews();

    net::GameServer server_;
    Listing<net::SetPage> sets_;
    std::string setsQuery_;
    int setsPage_ = 1;
    Inbox<Answer<net::SetPage>> setsIn_;
    Listing<net::RankingPage> rankings_;
    Inbox<Answer<net::RankingPage>> rankingsIn_;
    Listing<std::vector<net::RemotePlay>> recent_;
    Inbox<Answer<std::vector<net::RemotePlay>>> recentIn_;

    struct PreviewIn {
        std::int64_t setID = 0;
        std::optional<platform::Bitmap> picture;
    };
    Inbox<PreviewIn> previewsIn_;
    std::mutex previewMu_;  // guards the two below
    std::deque<std::int64_t> previewQueue_;
    bool previewTaskRunning_ = false;
    // Game thread.
    std::set<std::int64_t> previewsAsked_, previewsFailed_;
    std::map<std::int64_t, std::unique_ptr<platform::Image>> previews_;

    // Last: destroyed first, it stops the tasks that use the members above.
    net::TaskGroup tasks_;
};

}  // namespace qv::game::services

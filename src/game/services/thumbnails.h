#pragma once
// Song select's thumbnails: pictures of each set's background, made off the
// game thread and kept by difficulty path on the game thread.
//
// The loader runs for the life of the service; the optional worker, started
// by Init, also keeps the pictures in the cache file and reads difficulty
// values from it. Both take requests from one bounded queue and post their
// answers to the service's inbox; Adopt takes them in at the start of a tick
// (see inbox.h). The map keeps at most kMaxHeld pictures, dropping the least
// recently used one that is not on screen; pictures on screen are never
// dropped, so they are never decoded twice.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "game/services/inbox.h"
#include "game/services/library_store.h"
#include "game/model/song_rows.h"
#include "platform/image.h"

namespace qv::game {

// A picture made off the game thread. The drawable image is made from the
// pixels on the game thread the first time it is asked for.
struct Thumbnail {
    platform::Bitmap pixels;
    platform::Image image;
};
using ThumbnailPtr = std::shared_ptr<Thumbnail>;

// Which path a row stands for: the thumbnail key (a group row's ThumbPath)
// or the first difficulty's path (for the difficulty values of a group row).
enum class RowPathRule { ThumbKey, FirstDifficulty };

// The paths of the rows near the view, in row order (geometry of
// song_rows.h; scroll is the list's scroll position in whole pixels).
std::vector<std::string> visibleRowPaths(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                         int scroll, int viewHeight, RowPathRule rule);

namespace services {

// One piece of work for the loader or the worker.
struct ThumbJob {
    std::string path;        // the .osu path, the map's key
    std::string background;  // set folder / BackgroundPath; empty when the difficulty names none
    bool stats = false;      // worker only: read the difficulty values from the cache
};

// Jobs waiting, with fixed room per kind. Offering never waits (a full queue
// drops the offer); taking waits until there is a job or the taker is asked
// to stop. The loader takes picture jobs only; the worker takes both.
class JobQueue {
public:
    explicit JobQueue(std::size_t room) : room_(room) {}
    bool TryPush(ThumbJob job);
    std::optional<ThumbJob> PopPicture(std::stop_token st);
    std::optional<ThumbJob> PopAny(std::stop_token st);
    std::size_t Size() const;

private:
    std::optional<ThumbJob> pop(std::stop_token st, bool any);
    std::size_t room_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<ThumbJob> pictures_;
    std::deque<ThumbJob> stats_;
};

// Answers: every picture job gets one (pixels empty when there is nothing to show).
struct ThumbAnswer {
    std::string path;
    std::optional<platform::Bitmap> pixels;
    bool fromWorker = false;
};
struct StatsAnswer {
    std::string path;
    bool found = false;
    double cs = 0, ar = 0, od = 0, hp = 0;
};
struct WorkerFailed {
    std::string text;
};
using ThumbHandIn = std::variant<ThumbAnswer, StatsAnswer, WorkerFailed>;

class ThumbnailService {
public:
    static constexpr std::size_t kQueueRoom = 128;
    static constexpr std::size_t kMaxHeld = 100;
    static constexpr std::chrono::milliseconds kNoneRetry{5000};

    // Starts the loader.
    ThumbnailService();
    // Stops the loader and the worker and waits for both.
    ~ThumbnailService();
    ThumbnailService(const ThumbnailService&) = delete;
    ThumbnailService& operator=(const ThumbnailService&) = delete;

    // ---- game thread ----
    // Takes in what the tasks finished: pictures go to the map, difficulty
    // values into both library lists, a worker that could not open the
    // cache becomes the discovery error.
    void Adopt(LibraryState& lib, DiscoveryState& discovery);
    // Asks for the picture of a difficulty unless it is held, on its way or
    // known to have none. False only when the queue is full.
    bool Offer(const library::BeatmapInfo& info);
    bool Offer(const std::string& key, const library::BeatmapInfo& info);
    // Offers the rows near the view (song select, every frame drawn); they
    // are the pictures on screen until the next call.
    void PrefetchVisibleThumbs(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int scroll,
                               int viewHeight);
    // With the worker running: asks it for the cached difficulty values of
    // the rows near the view (each path once, and again after the worker
    // rewrote its record).
    void PrefetchVisibleStats(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int scroll,
                              int viewHeight);
    // The picture of a path with its drawable image made, or null. Counts as
    // on screen until the next PrefetchVisibleThumbs.
    ThumbnailPtr ThumbnailFor(const std::string& path);
    // The library was replaced: paths that had no picture may have one now.
    void LibraryChanged();

    // Starts the worker, which opens the cache itself; nothing when it runs.
    void StartWorker();
    // Stops the worker; its cache handle is closed when this returns.
    void CloseCache();
    bool WorkerRunning() const { return workerRunning_; }

    std::size_t Held() const { return held_.size(); }
    bool Holds(const std::string& path) const { return held_.contains(path); }
    // Answers adopted so far (tests wait on it).
    std::uint64_t Answered() const { return answered_; }
    std::size_t Queued() const { return queue_.Size(); }

    // For tests and benchmarks: stops the in-memory loader so the worker
    // alone takes jobs.
    void StopLoader();
    // Tests: how long a path answered with nothing waits before it is asked for again.
    void SetNoneRetry(std::chrono::milliseconds d) { noneRetry_ = d; }

private:
    struct Entry {
        ThumbnailPtr thumb;
        std::uint64_t lastUse = 0;
    };
    void store(const std::string& path, platform::Bitmap pixels);
    void evict();
    void touch(Entry& e) { e.lastUse = ++useClock_; }
    void loaderLoop(std::stop_token st);
    void workerLoop(std::stop_token st);

    // Game thread.
    std::unordered_map<std::string, Entry> held_;
    std::unordered_set<std::string> onScreen_;
    std::unordered_set<std::string> pending_;
    // Answered with nothing (no picture, or one that failed to load): asked
    // again after a library change, or once kNoneRetry has passed.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> none_;
    std::chrono::milliseconds noneRetry_ = kNoneRetry;
    std::unordered_set<std::string> statsPending_;
    std::unordered_set<std::string> statsRead_;
    std::uint64_t useClock_ = 0;
    std::uint64_t answered_ = 0;
    bool workerRunning_ = false;

    JobQueue queue_{kQueueRoom};
    Inbox<ThumbHandIn> inbox_;
    std::jthread loader_;
    std::jthread worker_;
};

}  // namespace services
}  // namespace qv::game

#pragma once
// The game's library tasks: the reload task shared by the console and song
// select, and song select's thumbnails (pictures of each set's background
// made in the background and kept in memory by difficulty path). The loader
// runs for the life of the game; the optional worker, started by Init, also
// keeps the pictures in the cache file and refreshes difficulty values from it.
#include <atomic>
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
#include <vector>

#include "game/song_rows.h"
#include "library/cache.h"
#include "library/discovery.h"
#include "platform/image.h"

namespace qv::game {

class Game;

// A picture made off the game thread. The drawable image is made from the
// pixels on the game thread the first time it is asked for.
struct Thumbnail {
    platform::Bitmap pixels;
    platform::Image image;  // game thread only
};
using ThumbnailPtr = std::shared_ptr<Thumbnail>;

// Paths waiting for a thumbnail, with fixed room. Offering never waits (a
// full queue drops the offer); taking waits until there is a path or the
// taker is asked to stop.
class PathQueue {
public:
    explicit PathQueue(std::size_t room) : room_(room) {}
    bool TryPush(std::string path);
    std::optional<std::string> Pop(std::stop_token st);
    std::size_t Size() const;

private:
    std::size_t room_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::string> items_;
};

// Which path a row stands for: the thumbnail key (a group row's ThumbPath)
// or the first difficulty's path (for the difficulty values of a group row).
enum class RowPathRule { ThumbKey, FirstDifficulty };

// The paths of the rows near the view, in row order (geometry of
// song_rows.h; scroll is the list's scroll position in whole pixels).
std::vector<std::string> visibleRowPaths(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                         int scroll, int viewHeight, RowPathRule rule);

class LibraryTasks {
public:
    static constexpr std::size_t kQueueRoom = 128;
    static constexpr std::size_t kMaxHeld = 100;  // more than this triggers eviction
    static constexpr std::size_t kEvictCount = 51;

    // Starts the thumbnail loader. The game must outlive this object (it is
    // the game's last member, so it goes first).
    explicit LibraryTasks(Game& g);
    // Stops the loader and the worker and waits for every running task.
    ~LibraryTasks();
    LibraryTasks(const LibraryTasks&) = delete;
    LibraryTasks& operator=(const LibraryTasks&) = delete;

    // ---- reloads ----
    // Marks a reload as running and starts one, even when one already runs
    // (the console's way).
    void reloadNow();
    // Song select's way: starts a reload only when none is running.
    bool startReloadTask();
    // The difficulty whose preview a finished reload asks the frame loop to
    // start; taken once.
    std::optional<library::BeatmapInfo> takePendingPreview();

    // ---- thumbnails ----
    // Opens the cache for the worker and starts it; nothing when it has a
    // handle already. A failure becomes the discovery error.
    void startThumbWorker();
    // Stops the worker and closes its cache handle (the menu's Exit).
    void closeThumbCache();
    // Offers a path to the loader without waiting; false when the queue is full.
    bool offerThumbnail(const std::string& path);
    // Offers the thumbnail key of every row near the view (song select, every frame).
    void prefetchVisibleThumbs(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int viewHeight);
    // With the worker's cache open: copies cached difficulty values of the
    // rows near the view into the library lists.
    void prefetchVisibleStats(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int viewHeight);
    // The thumbnail of a path with its drawable image made. Game thread only.
    ThumbnailPtr thumbnailFor(const std::string& path);

    // ---- state ----
    std::unordered_map<std::string, ThumbnailPtr> thumbnails;  // under Game::mu
    PathQueue thumbnailQueue{kQueueRoom};
    std::unique_ptr<library::DB> thumbDB;  // the worker's handle; none until Init
    // Paths taken from the queue and dealt with, by either task.
    std::atomic<std::uint64_t> handled{0};

    // For tests: stops the in-memory loader so the worker alone takes paths.
    void stopLoader();

private:
    void spawn(void (*task)(Game&));
    void storeThumbnail(const std::string& path, platform::Bitmap pixels);  // with Game::mu held
    void loadThumbnail(const std::string& path);
    void workThumbnail(const std::string& path, std::stop_token st);
    friend void runReload(Game& g);

    Game& g_;
    std::optional<library::BeatmapInfo> pendingPreview_;  // under Game::mu
    std::vector<ThumbnailPtr> evicted_;  // dropped pictures the game thread releases; under Game::mu
    std::jthread loader_;
    std::jthread worker_;
    std::mutex tasksMu_;
    std::vector<std::jthread> running_;
};

}  // namespace qv::game

#pragma once
// The library store: the game-thread library lists and discovery flags, and
// the background work that fills them (start-up discovery, reloads), which
// hands its results in through the store's inbox (see inbox.h for the rule).
//
// One reload runs at a time. A reload asked for while one runs is not
// started beside it: the running one runs once more when it finishes, however
// many requests came meanwhile. Every thread is joined when the store goes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "game/services/inbox.h"
#include "game/model/info_list.h"
#include "game/services/menu_music.h"
#include "game/model/song_rows.h"
#include "library/discovery.h"

namespace qv::game {

// The library as song select sees it. Game thread only.
struct LibraryState {
    InfoList beatmapInfos;   // everything, in discovery order
    InfoList filteredInfos;  // after the search filter
    // The first entry of a reload's list, whose preview the frame loop starts.
    std::optional<library::BeatmapInfo> pendingPreview;
};

// What discovery reported. Game thread only.
struct DiscoveryState {
    bool beatmapDiscoveryDone = false;
    std::string beatmapDiscoveryError;
    bool reloadingBeatmaps = false;  // a requested reload has not finished yet
};

namespace services {

// A finished scan, with everything the game thread keeps of it built off
// the game thread: both lists (and their indexes), what the menu music keeps
// and song select's groups of the visible list with their key. The game
// thread only moves them in. fromReload also asks for the preview of the
// first entry.
struct LibraryInstall {
    InfoList all;
    InfoList filtered;
    MenuMusic::Library music;
    std::vector<BeatmapGroup> groups;
    std::string groupsKey;
    bool fromReload = false;
};
struct LibraryError {
    std::string text;
    bool noBeatmaps = false;  // start-up found an empty library
};
// The reload that served request number seq (and all before it) is done.
struct ReloadFinished {
    std::uint64_t seq = 0;
};
using LibraryHandIn = std::variant<LibraryInstall, LibraryError, ReloadFinished>;

class LibraryStore {
public:
    // What one reload does; the real one imports archives, discovers and
    // posts the result. Tests put a body of their own here.
    using ReloadBody = std::function<void(LibraryStore&)>;

    explicit LibraryStore(std::string root = "beatmaps", ReloadBody body = {});
    // Stops and waits for the discovery and reload threads.
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // ---- any thread ----
    // Builds the lists and posts them.
    void PostInstall(std::vector<library::BeatmapInfo> list, bool fromReload = false);
    void PostError(std::string text, bool noBeatmaps = false);

    // ---- game thread ----
    // Runs the start-up scan in the background, with its toasts.
    void StartDiscovery();
    // Starts a reload, or asks the running one to go again when it ends.
    // Returns the request's number.
    std::uint64_t RequestReload();
    // The number of the last reload request (0: none yet).
    std::uint64_t LastReloadRequest() const { return lastRequest_; }
    std::vector<LibraryHandIn> TakeHandIns() { return inbox_.Take(); }
    // Hands over what an install replaced (the old lists, groups and menu
    // entries), to be freed on the store's own thread: freeing thousands of
    // entries costs the better part of a millisecond.
    void Retire(LibraryInstall old);

    // Any thread: runs f while no other import of the library folder runs
    // (archives unpacked by a reload, a dropped set copied in).
    template <class F>
    auto WithImportLock(F&& f) {
        std::lock_guard lk(importMu_);
        return f();
    }

    // Closing: the scan that runs stops at its next file (what it read is
    // committed to the cache), no reload runs again and none starts, and
    // the threads are joined. Results not yet posted are dropped.
    void Stop();
    // The first half of Stop: the scan is told and the call returns at once.
    void RequestStop() { stop_.request_stop(); }
    // Any thread: Stop has been asked for (reload bodies check it between steps).
    bool Stopping() const { return stop_.stop_requested(); }
    std::stop_token StopToken() const { return stop_.get_token(); }

    // How many reload bodies have run to their end (tests).
    std::uint64_t ReloadRuns() const;
    const std::string& Root() const { return root_; }

    // The real reload: import dropped archives, discover, post.
    static void RunReload(LibraryStore& store);

private:
    void reloadLoop();

    std::string root_;
    ReloadBody body_;
    Inbox<LibraryHandIn> inbox_;
    std::uint64_t lastRequest_ = 0;  // game thread

    std::stop_source stop_;
    std::mutex importMu_;    // one import of root_ at a time
    mutable std::mutex mu_;  // guards the three below
    bool running_ = false;
    std::uint64_t wanted_ = 0;  // the latest request the thread has been asked to serve
    std::uint64_t runs_ = 0;
    std::jthread reload_;
    std::jthread discovery_;

    std::mutex retireMu_;  // guards retired_
    std::condition_variable_any retireCv_;
    std::vector<LibraryInstall> retired_;
    std::jthread freer_;  // started at the first Retire; last, so it stops first
};

}  // namespace services
}  // namespace qv::game

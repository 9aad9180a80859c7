#pragma once
// Beatmap sets downloaded from the game server. Downloads queue and run one
// after another on the service's own thread: the archive streams into an
// unnamed file in the library folder (a download that fails or is cut off
// leaves nothing behind), is linked in under its own name once whole, and is
// unpacked through the same crash-safe import as a dropped archive. Toasts
// say how each went ("Downloaded Artist - Title."); every set added posts a
// hand-in, on which the game reloads the library.
//
// The game thread queues downloads and reads their state as of the last
// Adopt; the bytes of the one in hand are read live from atomics.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beatmap/osz.h"
#include "game/services/inbox.h"
#include "net/game_server.h"

namespace qv::game::services {

class LibraryStore;

enum class DownloadStage { Queued, Downloading, Importing, Done, Failed };

struct DownloadState {
    DownloadStage stage = DownloadStage::Queued;
    std::uint64_t got = 0, total = 0;  // bytes; total 0 while not known
    std::string error;                 // Failed: why
};

// A download that put a set into the library.
struct SetDownloaded {
    std::int64_t setID = 0;
};

// The archive's file name for a set: "<id> <artist> - <title>.osz", with
// anything a file name cannot hold (slashes, control characters, a leading
// dot) left out and the length kept within 120 bytes (whole characters).
std::string DownloadFileName(std::int64_t setID, std::string_view artist, std::string_view title);

class SetDownloads {
public:
    SetDownloads(LibraryStore& store, std::string baseURL = net::ServerBaseURL(),
                 std::atomic<bool>* flag = &net::OnlineFlag(), beatmap::ArchiveLimits limits = {});
    // Abandons the download in hand (its file goes with it), skips the rest.
    ~SetDownloads();
    SetDownloads(const SetDownloads&) = delete;
    SetDownloads& operator=(const SetDownloads&) = delete;

    // Game thread; never waits. A set already queued, in hand or done this
    // run is not queued again (a failed one is). shown: how toasts name it.
    void Queue(std::int64_t setID, std::string shown, std::string fileName);

    // Game thread, at the start of a tick: takes in the stages reached.
    void Adopt();
    // As of the last Adopt (which also reads the bytes so far); null
    // for a set never queued.
    const DownloadState* State(std::int64_t setID) const;
    std::vector<SetDownloaded> TakeHandIns() { return added_.Take(); }
    // Queued or in hand (tests).
    bool Busy() const;

private:
    struct Job {
        std::int64_t setID = 0;
        std::string shown, fileName;
    };
    struct StageNews {
        std::int64_t setID = 0;
        DownloadStage stage = DownloadStage::Queued;
        std::string error;
        std::uint64_t got = 0;  // Importing: the archive's whole size
    };
    void run(std::stop_token stop);
    void runOne(const Job& job, std::stop_token stop);

    LibraryStore& store_;
    net::GameServer server_;
    beatmap::ArchiveLimits limits_;
    Inbox<StageNews> news_;
    Inbox<SetDownloaded> added_;
    // The download in hand: its set and bytes (0 when none).
    std::atomic<std::int64_t> current_{0};
    std::atomic<std::uint64_t> got_{0}, total_{0};
    std::atomic<bool> stopping_{false};

    mutable std::mutex mu_;  // guards the two below
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    int inHand_ = 0;

    // Game thread.
    std::map<std::int64_t, DownloadState> states_;

    std::jthread worker_;  // last: joined before the members above go
};

}  // namespace qv::game::services

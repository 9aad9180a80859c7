#pragma once
// Beatmaps dropped on the window: a .osz archive is copied into the library
// folder and unpacked there as at start-up; a folder holding .osu files is
// copied in as a set. The work runs on the importer's own thread, one drop
// after another; toasts say how each went, and every import that added
// something posts a hand-in, on which the game reloads the library.
// Anything else dropped is refused with a warning naming it.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beatmap/osz.h"
#include "core/error.h"
#include "game/services/inbox.h"

namespace qv::game::services {

class LibraryStore;

// A drop that put a set into the library.
struct DropImported {
    std::string name;  // the dropped file or folder's name
};

class DropImporter {
public:
    // Imports into store's folder, under its import lock.
    explicit DropImporter(LibraryStore& store, beatmap::ArchiveLimits limits = {});
    // Finishes the drop in hand, skips the rest, joins.
    ~DropImporter();
    DropImporter(const DropImporter&) = delete;
    DropImporter& operator=(const DropImporter&) = delete;

    // Game thread; never waits for the work.
    void Submit(std::string path);
    std::vector<DropImported> TakeHandIns() { return inbox_.Take(); }
    // Drops submitted and not finished yet (tests).
    bool Busy() const;

    // One drop, on the calling thread: the outcome's toast is pushed, and
    // true is returned when something was added to the library.
    static bool ImportOne(LibraryStore& store, const std::string& path, const beatmap::ArchiveLimits& limits);

    // The toasts of an import: done ("Imported x."), and the head of a
    // failure's ("Could not import x", the reason follows).
    struct ImportTexts {
        std::string done, failed;
        // An archive that cannot be unpacked is kept as "<name>.failed"
        // (a player's own file); when false it is removed (a download).
        bool keepFailed = true;
    };
    // Under the import lock: place puts the whole archive at
    // <library>/<name> (a rename or a link, never a copy in progress), then
    // it is unpacked as at start-up. The toasts say how it went.
    struct ImportResult {
        bool added = false;    // a set was added
        std::string error;     // why not, when it failed
    };
    static ImportResult ImportPlaced(LibraryStore& store, const std::string& name,
                             const std::function<Result<>(const std::filesystem::path&)>& place,
                             const beatmap::ArchiveLimits& limits, const ImportTexts& texts);

private:
    void run(std::stop_token stop);

    LibraryStore& store_;
    beatmap::ArchiveLimits limits_;
    Inbox<DropImported> inbox_;
    mutable std::mutex mu_;  // guards the two below
    std::condition_variable_any wake_;
    std::deque<std::string> queue_;
    int inHand_ = 0;
    std::jthread worker_;
};

}  // namespace qv::game::services

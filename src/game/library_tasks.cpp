// The reload task: import dropped archives, discover, install. Shared by the
// developer console and song select.
#include "game/library_tasks.h"

#include <utility>

#include "beatmap/osz.h"
#include "game/game.h"

namespace qv::game {

namespace {
constexpr const char* kLibraryRoot = "beatmaps";
}  // namespace

// The flag drops whatever happened.
void runReload(Game& g) {
    if (auto x = beatmap::ExtractAndUploadOSZInDir(kLibraryRoot, "", ""); !x) {
        g.SetDiscoveryError("Extraction error: " + x.error().what());
    } else if (auto list = library::DiscoverBeatmaps(kLibraryRoot); !list) {
        g.SetDiscoveryError("Discovery error: " + list.error().what());
    } else if (list->empty()) {
        g.SetDiscoveryError("No .osu beatmaps found");
    } else {
        library::BeatmapInfo first = list->front();
        // SetBeatmapInfos resets the selection, scroll and search under the
        // same lock as the install.
        g.SetBeatmapInfos(std::move(*list));
        std::lock_guard lk(g.mu);
        g.libtasks.pendingPreview_ = std::move(first);
    }
    std::lock_guard lk(g.mu);
    g.discovery.reloadingBeatmaps = false;
}

void LibraryTasks::spawn(void (*task)(Game&)) {
    std::lock_guard lk(tasksMu_);
    running_.emplace_back([this, task] { task(g_); });
}

void LibraryTasks::reloadNow() {
    {
        std::lock_guard lk(g_.mu);
        g_.discovery.reloadingBeatmaps = true;
    }
    spawn(runReload);
}

bool LibraryTasks::startReloadTask() {
    {
        std::lock_guard lk(g_.mu);
        if (g_.discovery.reloadingBeatmaps) return false;
        g_.discovery.reloadingBeatmaps = true;
    }
    spawn(runReload);
    return true;
}

std::optional<library::BeatmapInfo> LibraryTasks::takePendingPreview() {
    std::lock_guard lk(g_.mu);
    return std::exchange(pendingPreview_, std::nullopt);
}

}  // namespace qv::game

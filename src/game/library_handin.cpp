// The game thread's side of the library services: adopting what discovery,
// reloads and the thumbnail tasks handed in, and the reload requests.
#include <type_traits>

#include "game/game.h"
#include "game/screens/select/list_model.h"
#include "library/offsets.h"

namespace qv::game {

void Game::adoptHandIns() {
    for (auto& m : library.TakeHandIns()) {
        if (auto* in = std::get_if<services::LibraryInstall>(&m)) {
            // Everything was built on the store's thread; here it is moved in.
            std::swap(lib.beatmapInfos, in->all);
            std::swap(lib.filteredInfos, in->filtered);
            select.selectedIdx = 0;
            select.scrollTarget = 0;
            select.scrollVel = 0;
            adoptPreparedGroups(select, in->groups, std::move(in->groupsKey));
            select.searchQuery.clear();
            select.searchDirty = false;
            discovery.beatmapDiscoveryDone = true;
            if (in->fromReload && !lib.beatmapInfos.empty()) lib.pendingPreview = lib.beatmapInfos.front();
            thumbs.LibraryChanged();
            // Before any menu song is chosen from the new list.
            in->music = music.SetLibrary(std::move(in->music));
            // The message now holds the old library: freed elsewhere.
            if (!in->all.empty()) library.Retire(std::move(*in));
        } else if (auto* err = std::get_if<services::LibraryError>(&m)) {
            discovery.beatmapDiscoveryError = std::move(err->text);
            discovery.beatmapDiscoveryDone = true;
            if (err->noBeatmaps) flags.NoBeatmapsFound = true;
        } else if (auto* done = std::get_if<services::ReloadFinished>(&m)) {
            // A request made after this reload started keeps the flag up.
            if (done->seq >= library.LastReloadRequest()) discovery.reloadingBeatmaps = false;
        }
    }
    // A dropped set reloads the library, though not from the prepare screen
    // to the results (a new list moves the selection the play is of): the
    // hand-in waits in its inbox until then.
    const auto s = state.gameState;
    const bool aroundPlay = s == StatePrepare || s == StatePlaying || s == StateFailing || s == StateResults;
    if (!aroundPlay) {
        const bool dropped = !drops.TakeHandIns().empty();
        const bool downloaded = !downloads.TakeHandIns().empty();
        if (dropped || downloaded) ConsoleReloadBeatmaps();
    }
    thumbs.Adopt(lib, discovery);
    music.Adopt(Now());
    online.Adopt();
    catalog.Adopt();
    downloads.Adopt();
    selectedHash.Adopt();
    adoptServerReplay();  // asks for a start: before the starts are finished
    // Last: a play that starts now starts on the lists taken in above.
    finishPendingStart();
}

Result<> Game::ConsoleReloadBeatmaps() {
    discovery.reloadingBeatmaps = true;
    library.RequestReload();
    return {};
}

bool Game::startReloadTask() {
    if (discovery.reloadingBeatmaps) return false;
    discovery.reloadingBeatmaps = true;
    library.RequestReload();
    return true;
}

void Game::SaveOffsets() { offsetsWriter.Submit(offsets::Snapshot()); }

std::optional<library::BeatmapInfo> Game::takePendingPreview() { return std::exchange(lib.pendingPreview, std::nullopt); }

}  // namespace qv::game

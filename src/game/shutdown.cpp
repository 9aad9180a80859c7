// Closing the game: whatever way it closes (the window, the main menu's
// Exit, SIGINT or SIGTERM), the run loop ends and Shutdown runs once.
#include <chrono>

#include "core/log.h"
#include "game/game.h"

namespace qv::game {

Game::ShutdownReport Game::Shutdown(std::chrono::milliseconds writeBudget) {
    using SteadyNow = std::chrono::steady_clock;
    const auto t0 = SteadyNow::now();
    const auto deadline = t0 + writeBudget;
    ShutdownReport rep;

    // Nothing new starts; the scan that runs stops at its next file while
    // the writers below finish.
    library.RequestStop();
    // A play over whose record was not taken yet (closed in the very tick
    // of its last judgement) is recorded now.
    recordFinishedPlay();
    cancelPendingStart();
    starter_.Stop();
    bgVideo.Stop();
    music.stopPreview();
    music.stopMenuSong();

    auto left = [&](std::string what) {
        Logf("[shutdown] {} not written after {} ms; closing without it", what, writeBudget.count());
        rep.unwritten.push_back(std::move(what));
        rep.writersDone = false;
    };
    if (std::size_t n = scoreRecorder.WaitUntil(deadline)) left(fmt::format("{} local score(s)", n));
    if (std::size_t n = replays.writer.FlushUntil(deadline)) left(fmt::format("{} replay(s)", n));
    if (!offsetsWriter.FlushUntil(deadline)) left(offsetsWriter.Name());
    if (!settingsWriter.FlushUntil(deadline)) left(settingsWriter.Name());

    // The workers, each at a safe point; the cache handles close with them,
    // so the cache's in-use marker is gone.
    library.Stop();
    thumbs.CloseCache();
    rep.took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow::now() - t0);
    return rep;
}

}  // namespace qv::game

// Recordings on the game's side: a play that is left (finished, failed or
// abandoned) goes to the replay writer, and the results screen's Replay
// runs the last one on the playing screen with its recorded inputs.
#include "game/game.h"
#include "game/play/replay.h"
#include "game/play/sim.h"
#include "leaderboard/timestamp.h"

namespace qv::game {

void Game::finishRecording() {
    if (!replays.recording) return;
    replays.recording = false;
    if (!play.beatmap) return;
    services::ReplayJob job;
    job.mapPath = play.currentMapPath;
    job.replay = play::CaptureReplay(play, prepare.prepareMods, replays.hitOffset, replays.setOffset, replays.failed);
    play::ReplayHeader& h = job.replay.header;
    h.player = Settings->PlayerName.empty() ? "Anonymous" : Settings->PlayerName;
    const leaderboard::Timestamp now = leaderboard::TimestampNow();
    h.playedAt = leaderboard::FormatTimestamp(now).value_or("");
    job.unixSeconds = now.unixSeconds;
    replays.last = std::make_shared<const play::Replay>(job.replay);
    replays.lastMapPath = job.mapPath;
    replays.fromServer = false;
    // The writer hashes the file and writes it; the game thread goes on.
    replays.writer.Submit(std::move(job));
}

}  // namespace qv::game

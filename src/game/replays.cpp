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
    // The writer hashes the file and writes it; the game thread goes on.
    replays.writer.Submit(std::move(job));
}

Result<> Game::watchLastReplay() {
    if (!replays.last) return Fail("no play recorded yet");
    const std::string path = replays.lastMapPath;
    auto it = beatmaps.find(path);
    if (it == beatmaps.end()) return Fail("the beatmap of the last play is not loaded");
    const play::Replay& rec = *replays.last;

    // Everything is loaded before anything of the results changes: a
    // recording that cannot start leaves them as they were.
    startJob_ = std::make_unique<play::StartJob>(startRequestFor(path));
    play::PreparedStart prepared = startJob_->Take();
    startJob_.reset();
    if (!prepared.song) return Fail("[BeatmapLoader] failed to load audio: not opened");
    if (!*prepared.song) return Fail(prepared.song->error().Wrap("[BeatmapLoader] failed to load audio"));
    audio::BeepStream& song = **prepared.song;

    play::beginStart(play);

    beatmap::Beatmap& bm = *it->second;
    play::setCurrentBeatmap(play, bm);
    replays.mods = play::DefaultMods();
    (void)play::EnableMods(replays.mods, rec.header.mods);
    replays.hitOffset = rec.header.hitOffset;
    replays.setOffset = rec.header.setOffset;
    play::StartParams params{path, rec.header.setOffset, Settings->BackgroundDim, replays.mods, Now()};
    params.holdUntilFirstTick = true;
    if (auto r = play::startPlay(play, {song.stream, song.format.sampleRate}, Audio, params); !r) return r;
    play::LoadReplayInto(play, rec);

    bg.SetBackground(nullptr);
    if (prepared.background) {
        if (auto img = platform::Image::FromBitmap(*prepared.background))
            bg.SetBackground(std::make_shared<platform::Image>(std::move(*img)));
    }
    StartPlayVideo(bgVideo, {path, bm.BackgroundVideoPath, Settings->BackgroundVideoPath, screenWidth, screenHeight,
                             Settings->BackgroundVideoFPS});
    replays.recording = false;  // watching records nothing
    state.gameState = StatePlaying;
    updatePresence();
    return {};
}

}  // namespace qv::game

// The playing screen's side of the Game: starting a play from the selected
// difficulty, the tick with this game's keys and pointer, picking up the
// end of a song, and quitting. The rules themselves are in game/play.
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "assets/fonts.h"
#include "audio/sfx.h"
#include "core/log.h"
#include "game/game.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/tick.h"
#include "game/screens/playing/hud.h"
#include "library/offsets.h"
#include "platform/image.h"
#include "ui/notifications.h"

namespace qv::game {

using platform::Key;

namespace {

ui::Options toastOptions() { return ui::ToastOptions(3200, 520); }

}  // namespace

std::int64_t Game::CurrentSongTimeMS() const {
    return play::CurrentSongTimeMS(play, Settings->HitOffset, int(play.currentOffset));
}

std::optional<library::BeatmapInfo> Game::selectedInfo() const {
    int i = select.selectedIdx;
    if (i < 0 || std::size_t(i) >= lib.filteredInfos.size()) return std::nullopt;
    return lib.filteredInfos[std::size_t(i)];
}

play::StartRequest Game::startRequestFor(const std::string& mapPath) const {
    play::StartRequest req;
    req.mapPath = mapPath;
    req.skipModeCheck = prepare.SkipModeCheck;
    if (auto it = beatmaps.find(mapPath); it != beatmaps.end()) {
        req.cached = true;
        req.audioFilename = it->second->AudioFilename;
        req.backgroundPath = it->second->BackgroundPath;
    }
    return req;
}

void Game::beginGameplayStart() {
    auto info = selectedInfo();
    if (!info) return;
    play::StartRequest req = startRequestFor(info->Path);
    if (startJob_ && startJob_->Request() == req) return;
    startJob_ = std::make_unique<play::StartJob>(std::move(req));
}

Result<> Game::startGameplay() {
    auto selected = selectedInfo();
    if (!selected) return {};
    const library::BeatmapInfo& info = *selected;
    finishRecording();  // a restart leaves the play before
    play::beginStart(play);
    music.stopPreview();  // the play's song takes over
    std::printf("[BeatmapLoader] Loading: %s\n", info.Path.c_str());
    std::fflush(stdout);

    // The worker's part: begun by the prepare screen, or now.
    beginGameplayStart();
    play::PreparedStart prepared = startJob_->Take();
    startJob_.reset();

    beatmap::Beatmap* bmp = nullptr;
    if (auto it = beatmaps.find(info.Path); it != beatmaps.end()) {
        bmp = it->second.get();
    } else {
        if (!prepared.parsed) return Fail("[BeatmapLoader] failed to parse beatmap: not read");
        if (!*prepared.parsed) return Fail(prepared.parsed->error());
        std::unique_ptr<beatmap::Beatmap>& parsed = **prepared.parsed;
        if (parsed->Mode != 0 && !prepare.SkipModeCheck) {
            // Not kept: the check runs again next time.
            ui::DefaultNotifier().Push(fmt::format("This beatmap is {}. Currently, only osu!standard and Quorvel "
                                                   "maps are supported.",
                                                   play::modeName(parsed->Mode)),
                                       ui::Kind::Info, toastOptions());
            music.playPreview(info);  // another set's preview starts; this set's stays silent
            return {};
        }
        bmp = (beatmaps[info.Path] = std::move(parsed)).get();
    }
    beatmap::Beatmap& bm = *bmp;
    play::setCurrentBeatmap(play, bm);
    if (bm.AudioFilename.empty()) return Fail("[BeatmapLoader] beatmap has no AudioFilename");
    if (!prepared.song) return Fail("[BeatmapLoader] failed to load audio: not opened");
    if (!*prepared.song) return Fail(prepared.song->error().Wrap("[BeatmapLoader] failed to load audio"));
    audio::BeepStream& song = **prepared.song;

    // The set's offset is read once here and holds for the whole play, for
    // judgement and drawing alike; an edit during the play counts from the next.
    play::StartParams params{info.Path, offsets::Get(info.Path), Settings->BackgroundDim, prepare.prepareMods, Now()};
    params.holdUntilFirstTick = true;
    if (auto r = play::startPlay(play, {song.stream, song.format.sampleRate}, Audio, params); !r) return r;

    // The beatmap's picture, or the plain fill when it has none or it does not load.
    bg.SetBackground(nullptr);
    if (prepared.background) {
        if (auto img = platform::Image::FromBitmap(*prepared.background))
            bg.SetBackground(std::make_shared<platform::Image>(std::move(*img)));
    }
    StartPlayVideo(bgVideo, {info.Path, bm.BackgroundVideoPath, Settings->BackgroundVideoPath, screenWidth,
                             screenHeight, Settings->BackgroundVideoFPS});
    state.gameState = StatePlaying;
    replays.recording = !play.autoPlayEnabled;
    replays.failed = false;
    replays.hitOffset = Settings->HitOffset;
    replays.setOffset = int(play.currentOffset);
    updatePresence();
    return {};
}

void Game::updatePlaying(TimePoint now) {
    const auto& in = *in_;
    // Each press and release of a play key with its own time, in order,
    // however many the tick holds (the buffer is kept between ticks).
    std::vector<play::KeyPress>& presses = playingScreen.presses;
    presses.clear();
    for (const platform::KeyEvent& e : in.keyEvents) {
        if (e.key == Settings->KeyLeft) presses.push_back({1, e.time, e.down});
        else if (e.key == Settings->KeyRight) presses.push_back({2, e.time, e.down});
    }
    play::TickInput ti;
    ti.presses = presses;
    ti.k1Pressed = in.IsKeyJustPressed(Settings->KeyLeft);
    ti.k2Pressed = in.IsKeyJustPressed(Settings->KeyRight);
    ti.k1Held = in.IsKeyHeld(Settings->KeyLeft);
    ti.k2Held = in.IsKeyHeld(Settings->KeyRight);
    ti.cursorX = play::cursorPlayfieldX(in.mouseX, screenWidth, screenHeight);
    ti.escape = in.IsKeyJustPressed(Key::Escape);
    ti.backspace = in.IsKeyJustPressed(Key::Backspace);
    ti.ctrlO = in.IsKeyJustPressed(Key::O) && in.IsKeyHeld(Key::Control);

    play::TickContext ctx;
    ctx.now = now;
    ctx.hitOffset = Settings->HitOffset;
    ctx.setOffset = int(play.currentOffset);
    ctx.backgroundDim = Settings->BackgroundDim;
    ctx.mods = prepare.prepareMods;
    ctx.fadeActive = state.postFadeActive;
    ctx.sounds = hitsounds.get();
    if (play.replaying) {
        // A recording runs with what was in force when it was played; Escape leaves it.
        if (ti.escape) {
            play::closeSong(play);
            if (replays.last) play::ShowRecordedResults(play, replays.last->header);
            state.gameState = StateResults;
            return;
        }
        ctx.hitOffset = replays.hitOffset;
        ctx.setOffset = replays.setOffset;
        ctx.mods = replays.mods;
    }

    const bool wasPaused = play.paused;
    play::TickOutcome out = play::updatePlaying(play, ti, ctx);
    // The pointer hangs from the hit line while the play runs and is free
    // again on the pause menu.
    if (out.cursorMode >= 0) cursor.Mode = out.cursorMode == CursorLane ? CursorLane : CursorFree;
    if (out.refusedAction)
        ui::DefaultNotifier().Push("That action cannot be performed right now.", ui::Kind::Error, toastOptions());
    if (out.left) {
        fadeToStateWithDwell(StateSelect, kScreenFade);
        updatePresence(StateSelect);
        if (auto info = selectedInfo()) music.playPreview(*info);
        return;
    }
    // The menu on screen is the one of a pause that began before this tick;
    // its clicks are taken here, in the tick that holds them.
    if (wasPaused && play.paused && pauseMenuTick(in, now)) return;
    if (play.paused != wasPaused) updatePresence();
    if (out.failed) {
        replays.failed = true;
        state.gameState = StateFailing;
        bgVideo.Stop();
        return;
    }
    // Every note judged: the play is over, and its record is taken now,
    // whatever key comes next (the fade to results, a close).
    recordFinishedPlay();
    if (out.ended) fadeToStateWithDwell(StateResults, kScreenFade);
}

bool Game::pauseMenuTick(const platform::Input& in, TimePoint now) {
    switch (updatePauseMenu(play, in, screenWidth, screenHeight)) {
        case PauseAction::None: return false;
        case PauseAction::Resume:
            // As Escape does, but the song goes on from where it stopped.
            play::togglePause(play, now, false);
            updatePresence();
            return true;
        case PauseAction::Restart:
            if (auto r = restartPlay(); !r) LogLine(r.error().what());
            return true;
        case PauseAction::BackToMenu:
            play::leavePlay(play);
            SwitchTo(StateSelect);
            bgVideo.Stop();
            updatePresence(StateSelect);
            return true;
    }
    return false;
}

Result<> Game::restartPlay() {
    play::leavePlay(play);
    return startGameplay();
}

void Game::recordPlay(const play::PlayRecord& r) {
    play::recordLocally(r, Settings->PlayerName, scoreRecorder);
    if (r.autoplay) return;
    online.SubmitPlay({r.mapPath, Settings->PlayerName, r.score, r.perfect, r.good, r.miss, r.combo,
                       play::FinalAccuracy(r.perfect, r.good, r.miss)});
}

void Game::takeSongEnds() {
    // A failed or abandoned play never reaches its song end, so only
    // finished plays get here.
    for (const play::PlayRecord& r : play::takeSongEnds(play)) recordPlay(r);
}

void Game::recordFinishedPlay() {
    if (!play.beatmap || play.replaying || play.recordedGeneration == play.generation || !play::allJudged(play))
        return;
    play.recordedGeneration = play.generation;
    recordPlay(play::snapshotRecord(play));
    finishRecording();
}

Result<> Game::stopGame() {
    platform::RequestQuit();
    return {};
}

}  // namespace qv::game

// The playing screen's side of the Game: starting a play from the selected
// difficulty, the tick with this game's keys and pointer, picking up the
// end of a song, and quitting. The rules themselves are in game/play.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "assets/fonts.h"
#include "audio/sfx.h"
#include "game/game.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/tick.h"
#include "library/offsets.h"
#include "platform/image.h"
#include "ui/notifications.h"

namespace qv::game {

using platform::Key;

namespace {

ui::Options toastOptions() {
    ui::Options o;
    o.HoldMS = 3200;
    o.MaxWidth = 520;
    o.Font = assets::Regular18;
    return o;
}

std::string besideMap(const std::string& mapPath, const std::string& name) {
    return (std::filesystem::path(mapPath).parent_path() / name).string();
}

}  // namespace

std::int64_t Game::CurrentSongTimeMS() const {
    return play::CurrentSongTimeMS(play, Settings->HitOffset, int(play.currentOffset));
}

Result<> Game::startGameplay() {
    int i = select.selectedIdx;
    if (i < 0 || std::size_t(i) >= lib.filteredInfos.size()) return {};
    const library::BeatmapInfo info = lib.filteredInfos[std::size_t(i)];
    play::beginStart(play);
    std::printf("[BeatmapLoader] Loading: %s\n", info.Path.c_str());
    std::fflush(stdout);

    auto got = play::obtainBeatmap(beatmaps, info.Path, prepare.SkipModeCheck);
    if (!got) return Fail(got.error());
    if (!got->bm) {
        ui::DefaultNotifier().Push(fmt::format("This beatmap is {}. Currently, only osu!standard and Quorvel maps "
                                               "are supported.",
                                               got->refusedMode),
                                   ui::Kind::Info, toastOptions());
        return {};
    }
    beatmap::Beatmap& bm = *got->bm;
    play::setCurrentBeatmap(play, bm);
    if (bm.AudioFilename.empty()) return Fail("[BeatmapLoader] beatmap has no AudioFilename");
    auto song = audio::LoadBeepStream(besideMap(info.Path, bm.AudioFilename));
    if (!song) return Fail(song.error().Wrap("[BeatmapLoader] failed to load audio"));

    // The set's offset is read once here and holds for the whole play, for
    // judgement and drawing alike; an edit during the play counts from the next.
    play::StartParams params{info.Path, offsets::Get(info.Path), Settings->BackgroundDim, prepare.prepareMods, Now()};
    if (auto r = play::startPlay(play, {song->stream, song->format.sampleRate}, Audio, params); !r) return r;

    // The beatmap's picture, or the plain fill when it has none or it does not load.
    bg.SetBackground(nullptr);
    if (!bm.BackgroundPath.empty()) {
        if (auto img = platform::Image::Load(besideMap(info.Path, bm.BackgroundPath)))
            bg.SetBackground(std::make_shared<platform::Image>(std::move(*img)));
    }
    StartPlayVideo(bgVideo, {info.Path, bm.BackgroundVideoPath, Settings->BackgroundVideoPath, screenWidth,
                             screenHeight, Settings->BackgroundVideoFPS});
    state.gameState = StatePlaying;
    updatePresence();
    return {};
}

void Game::updatePlaying(TimePoint now) {
    const auto& in = *in_;
    play::TickInput ti;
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

    const bool wasPaused = play.paused;
    play::TickOutcome out = play::updatePlaying(play, ti, ctx);
    if (out.refusedAction)
        ui::DefaultNotifier().Push("That action cannot be performed right now.", ui::Kind::Error, toastOptions());
    if (out.left) {
        fadeToStateWithDwell(StateSelect, 350ms);
        updatePresence(StateSelect);
    } else if (play.paused != wasPaused) {
        updatePresence();
    }
    if (out.failed) {
        state.gameState = StateFailing;
        bgVideo.Stop();
    }
    if (out.ended) fadeToStateWithDwell(StateResults, 350ms);
}

Result<> Game::restartPlay() {
    play::leavePlay(play);
    return startGameplay();
}

void Game::takeSongEnds() {
    for (const play::PlayRecord& r : play::takeSongEnds(play)) {
        play::recordLocally(r, Settings->PlayerName, scoreRecorder);
        if (r.autoplay) continue;
        // A failed or abandoned play never reaches its song end, so only
        // finished plays get here.
        online.SubmitPlay({r.mapPath, Settings->PlayerName, r.score, r.perfect, r.good, r.miss, r.combo,
                           play::FinalAccuracy(r.perfect, r.good, r.miss)});
    }
}

Result<> Game::stopGame() {
    // Whatever the writers still hold reaches the disk, and the cache is closed.
    scoreRecorder.Wait();
    offsetsWriter.Flush();
    settingsWriter.Flush();
    thumbs.CloseCache();
    bgVideo.Stop();  // _Exit runs no destructors
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace qv::game

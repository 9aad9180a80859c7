// Starting, restarting and recording plays. A start is asked of the
// play-start service (the parse, the song read, the picture decoded on its
// thread); the tick that finds the preparation in finishes it here, on the
// game thread, without waiting for anything.
#include <algorithm>
#include <optional>

#include "core/log.h"
#include "game/game.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/sim.h"
#include "game/play/tick.h"
#include "game/services/stdout_lines.h"
#include "library/offsets.h"
#include "platform/image.h"
#include "ui/notifications.h"

namespace qv::game {

void ShowReplayFailure(const std::string& why) {
    LogLine(why);
    ui::Toast(fmt::format("Could not play the replay: {}", why), ui::Kind::Error, 4000, 520);
}

std::int64_t Game::CurrentSongTimeMS() const {
    return play::CurrentSongTimeMS(play, Settings->HitOffset, int(play.currentOffset));
}

const library::BeatmapInfo* Game::SelectedEntry() const {
    const auto& list = lib.filteredInfos;
    if (list.empty()) return nullptr;
    return &list[std::size_t(std::clamp(select.selectedIdx, 0, int(list.size()) - 1))];
}

std::optional<library::BeatmapInfo> Game::SelectedInfo() const {
    if (const library::BeatmapInfo* e = SelectedEntry()) return *e;
    return std::nullopt;
}

std::optional<library::BeatmapInfo> Game::ChooseLibraryEntry(int idx) {
    lib.filteredInfos = lib.beatmapInfos;
    select.selectedIdx = idx;
    if (idx < 0 || std::size_t(idx) >= lib.beatmapInfos.size()) return std::nullopt;
    return lib.beatmapInfos[std::size_t(idx)];
}

services::StartRequest Game::startRequestFor(const std::string& mapPath) const {
    services::StartRequest req;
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
    auto info = SelectedInfo();
    if (!info) return;
    starter_.Begin(startRequestFor(info->Path));
}

void Game::askStart(StartKind kind, const library::BeatmapInfo& info) {
    starter_.Begin(startRequestFor(info.Path));
    pendingStart_ = PendingStart{kind, info};
}

Result<> Game::startGameplay() {
    if (pendingStart_) return {};  // asked already; it starts when its preparation is in
    auto selected = SelectedInfo();
    if (!selected) return {};
    PrintLoading(selected->Path);
    askStart(StartKind::Play, *selected);
    return {};
}

Result<> Game::restartPlay() {
    if (pendingStart_) return {};
    if (play.currentMapPath.empty()) return Fail("no play to restart");
    library::BeatmapInfo info;
    if (auto sel = SelectedInfo(); sel && sel->Path == play.currentMapPath) info = *sel;
    else info.Path = play.currentMapPath;
    PrintLoading(info.Path);
    askStart(StartKind::Restart, info);
    return {};
}

Result<> Game::watchLastReplay() {
    if (pendingStart_) return {};
    replays.fromServer = false;
    if (!replays.last) return Fail("no play recorded yet");
    if (beatmaps.find(replays.lastMapPath) == beatmaps.end())
        return Fail("the beatmap of the last play is not loaded");
    library::BeatmapInfo info;
    info.Path = replays.lastMapPath;
    askStart(StartKind::Replay, info);
    return {};
}

void Game::watchServerReplay(std::int64_t replayID, const std::string& md5, GameState from) {
    if (replayID <= 0 || md5.empty()) return;
    serverReplayFrom_ = from;
    online.RequestReplay(replayID, md5);
}

void Game::adoptServerReplay() {
    auto fetched = online.TakeReplay();
    if (!fetched) return;
    // Watched only from the screen that asked, still showing: from song
    // select only for the difficulty still selected there (a late answer
    // for another one is dropped), from the online page for the difficulty
    // in the library.
    if (state.gameState != serverReplayFrom_ || state.postFadeActive || pendingStart_) return;
    const library::BeatmapInfo* sel = nullptr;
    if (serverReplayFrom_ == StateSelect) {
        sel = SelectedEntry();
        if (!sel || selectedHash.Hash(sel->Path) != fetched->md5) return;
    } else {
        for (std::size_t i = 0; i < lib.beatmapInfos.size() && !sel; ++i) {
            if (lib.beatmapInfos[i].MD5 == fetched->md5) sel = &lib.beatmapInfos[i];
        }
        if (!sel) return;
    }
    if (!fetched->text) {
        ShowReplayFailure(fetched->text.error().what());
        return;
    }
    auto rec = play::ParseReplay(*fetched->text);
    if (!rec) {
        ShowReplayFailure(rec.error().what());
        return;
    }
    if (auto ok = play::CheckReplayBeatmap(*rec, fetched->md5); !ok) {
        ShowReplayFailure(ok.error().what());
        return;
    }
    replays.last = std::make_shared<const play::Replay>(std::move(*rec));
    replays.lastMapPath = sel->Path;
    replays.fromServer = true;
    replays.serverFrom = serverReplayFrom_;
    music.stopPreview();
    askStart(StartKind::Replay, *sel);
}

void Game::finishPendingStart() {
    starter_.Adopt();
    if (!pendingStart_) return;
    PendingStart& ps = *pendingStart_;
    if (!ps.prepared) {
        if (!starter_.Ready()) return;
        ps.prepared = std::move(*starter_.Take());
        if (ps.prepared->background) {
            // A picture that cannot be made leaves the plain background fill.
            // The last play's picture (a restart's is the same one) is written
            // over when it has the size: no new texture for the game thread
            // to make. No other image is: the menu's and the thumbnails' are
            // shared with their owners.
            if (auto up = platform::ImageUpload::Begin(std::move(*ps.prepared->background), playBackground_))
                ps.background = std::move(*up);
            ps.prepared->background.reset();
        }
    }
    // The picture goes in a band per tick, so that no tick holds the game
    // thread for a whole screen's copy; the play starts once it is in.
    if (ps.background && !ps.background->Step(kBackgroundBandBytes)) return;
    // What the start leaves behind (the picture's copied pixels, megabytes)
    // is given back on the start service's thread once the play runs.
    auto leftovers = std::make_shared<PendingStart>(std::move(ps));
    pendingStart_.reset();
    PendingStart& done = *leftovers;
    services::PreparedStart& prepared = *done.prepared;
    playPicture_ = done.background ? done.background->Take() : nullptr;
    if (playPicture_) playBackground_ = playPicture_;
    switch (done.kind) {
        case StartKind::Play:
            lastStart_ = finishPlayStart(done.info, prepared);
            if (!lastStart_) PrintStartFailed(lastStart_.error().what());
            break;
        case StartKind::Restart:
            // The paused play is dropped only now: until the new one is
            // ready, its pause menu stays.
            play::leavePlay(play);
            lastStart_ = finishPlayStart(done.info, prepared);
            if (!lastStart_) LogLine(lastStart_.error().what());
            break;
        case StartKind::Replay:
            lastStart_ = finishReplayStart(prepared);
            if (!lastStart_) ShowReplayFailure(lastStart_.error().what());
            break;
    }
    playPicture_.reset();
    starter_.Dispose([leftovers = std::move(leftovers)] {});
}

Result<> Game::finishPlayStart(const library::BeatmapInfo& info, services::PreparedStart& prepared) {
    finishRecording();  // a restart leaves the play before
    play::beginStart(play);
    music.stopPreview();  // the play's song takes over

    beatmap::Beatmap* bmp = nullptr;
    if (auto it = beatmaps.find(info.Path); it != beatmaps.end()) {
        bmp = it->second.get();
    } else {
        if (!prepared.parsed) return Fail("[BeatmapLoader] failed to parse beatmap: not read");
        if (!*prepared.parsed) return Fail(prepared.parsed->error());
        std::unique_ptr<beatmap::Beatmap>& parsed = **prepared.parsed;
        if (parsed->Mode != 0 && !prepare.SkipModeCheck) {
            // Not kept: the check runs again next time.
            ui::Toast(fmt::format("This beatmap is {}. Currently, only osu!standard and Quorvel maps are supported.",
                                  play::modeName(parsed->Mode)),
                      ui::Kind::Info, 3200, 520);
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

    showPlayBackground(std::move(playPicture_), info.Path, bm);
    state.gameState = StatePlaying;
    replays.recording = !play.autoPlayEnabled;
    replays.failed = false;
    replays.hitOffset = Settings->HitOffset;
    replays.setOffset = int(play.currentOffset);
    updatePresence();
    return {};
}

Result<> Game::finishReplayStart(services::PreparedStart& prepared) {
    const std::string path = replays.lastMapPath;
    auto it = beatmaps.find(path);
    // A replay from the server may be of a difficulty not played this run:
    // the start parsed it.
    if (it == beatmaps.end() && prepared.parsed) {
        if (!*prepared.parsed) return Fail(prepared.parsed->error());
        it = beatmaps.emplace(path, std::move(**prepared.parsed)).first;
    }
    if (!replays.last || it == beatmaps.end()) return Fail("the beatmap of the last play is not loaded");
    const play::Replay& rec = *replays.last;
    // Everything is loaded before anything of the results changes: a
    // recording that cannot start leaves them as they were.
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

    showPlayBackground(std::move(playPicture_), path, bm);
    replays.recording = false;  // watching records nothing
    state.gameState = StatePlaying;
    updatePresence();
    return {};
}

void Game::showPlayBackground(platform::ImagePtr picture, const std::string& mapPath, const beatmap::Beatmap& bm) {
    // The beatmap's picture, or the plain fill when it has none or it does not
    // load. Set anew even when it is the same image: its contents may be new.
    bg.SetBackground(nullptr);
    bg.SetBackground(std::move(picture));
    StartPlayVideo(bgVideo, {mapPath, bm.BackgroundVideoPath, Settings->BackgroundVideoPath, ScreenW(),
                             ScreenH(), Settings->BackgroundVideoFPS});
}

void Game::recordPlay(const play::PlayRecord& r, std::shared_ptr<const play::Replay> recording) {
    play::recordLocally(r, Settings->PlayerName, scoreRecorder);
    if (r.autoplay) return;
    online.SubmitPlay({r.mapPath, Settings->PlayerName, r.score, r.perfect, r.good, r.miss, r.combo,
                       play::FinalAccuracy(r.perfect, r.good, r.miss), std::move(recording)});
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
    const play::PlayRecord record = play::snapshotRecord(play);
    // The recording first: the submission carries it.
    const bool recorded = replays.recording;
    finishRecording();
    recordPlay(record, recorded ? replays.last : nullptr);
}

Result<> Game::stopGame() {
    platform::RequestQuit();
    return {};
}

}  // namespace qv::game

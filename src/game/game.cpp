#include "game/game.h"

#include <algorithm>
#include <cmath>

#include "assets/embedded.h"
#include "assets/images.h"
#include "game/screens/opening/opening.h"
#include "assets/fonts.h"
#include "core/version.h"
#include "game/play/judge.h"
#include "game/screen_table.h"
#include "platform/draw.h"
#include "platform/font.h"
#include "platform/text_space.h"
#include "platform/window.h"
#include "ui/notifications.h"

namespace qv::game {

using platform::Key;
using platform::MouseButton;


namespace {
// Before the run loop hands in the first tick, input reads as "nothing happened".
const platform::Input kNoInput{};
}  // namespace

void FrameMetrics::pushFrameMs(double ms) {
    frameMs[std::size_t(frameIdx)] = float(ms);
    frameIdx = (frameIdx + 1) % kRing;
    if (frameCount < kRing) ++frameCount;
}

Game::Game(std::shared_ptr<settings::Settings> settings, const Clock& clock, audio::EnginePtr audio)
    : GameParts(std::move(settings), std::move(audio)), clock_(&clock), in_(&kNoInput) {
    if (!Settings) Settings = std::make_shared<settings::Settings>();
    // A closed song's memory is given back on the start service's thread.
    play.releaseSong = [this](audio::StreamerPtr song) {
        starter_.Dispose([song = std::move(song)]() mutable { play::CloseSongSource(std::move(song)); });
    };
    TimePoint now = Now();
    state.gameState = StateOpening;
    menu.mainMenuSelection = 0;
    dev.advancedMetrics = false;
    menu.lastInputAt = now;
    play.breakIdx = 0;
    play.inBreak = false;
    prepare.prepareSel = 0;
    prepare.prepareFocus = 0;

    // The game draws its own cursor.
    platform::SetCursorVisible(false);

    auto [w, h] = platform::WindowSize();
    if (auto img = platform::Image::Create(std::max(1, w), std::max(1, h))) {
        buffers.pauseOverlay = std::move(*img);
        buffers.pauseOverlay.Fill({0, 0, 0, 128});
    }

    bg.menuWallpaper = assets::MenuWallpaper;
    if (Audio) {
        hitsounds = std::make_unique<play::EngineSounds>(audio::LoadHitsounds(assets::ReadUIAudio));
        hitsounds->level = [s = Settings] { return s->HitsoundVolume / 100.0; };
    }
    // A settings file that cannot be written is told, not only logged.
    settingsWriter.SetWriteFn([](const settings::Settings& s) {
        auto r = services::WriteSettingsFile(s);
        if (!r) PushSaveFailure(r.error());
        return r;
    });

    play.breakDimCurr = double(Settings->BackgroundDim) / 100.0;
    play.breakFadeDur = 350ms;
    state.postFadeDur = kScreenFade;
    registerConsoleCommands(*this);
}

Game::~Game() = default;

std::pair<int, int> Game::Layout(int outsideWidth, int outsideHeight) { return {outsideWidth, outsideHeight}; }

// ---- Update ----

void Game::Update(const platform::Input& in) {
    // The input is read through in_ for this tick only; frames draw from the
    // copy of its pointer taken as the tick ends, however it ends.
    struct EndTick {
        Game& g;
        const platform::Input& in;
        const platform::Input* outerIn;
        TimePoint outerNow;  // a tick run from inside another (the console's) gives the outer one back
        ~EndTick() {
            g.pointer_ = in.PointerState();
            g.in_ = outerIn;
            g.tickNow_ = outerNow;
        }
    } endTick{*this, in, in_, tickNow_};
    in_ = &in;
    // Everything in this tick happens at the tick's own time.
    tickNow_ = in.time;
    TimePoint now = Now();
    // What background work finished since the last tick, every service's,
    // in one place and before anything else (the console open or not).
    adoptHandIns();
    for (const auto& path : in.dropped) drops.Submit(path);
    bool filteredWasEmpty = lib.filteredInfos.empty();

    ui::DefaultNotifier().Update();
    takeSongEnds();
    state.IsOnline = online.Online();
    // Only the play moves the cursor onto the lane.
    if (state.gameState != StatePlaying) cursor.Mode = CursorFree;
    cursor.Update(in);
    if (updateConsole(in)) return;  // while open, the console takes the input and the game stands still
    // Then the server ping every 5 s and the filtered list refill.

    // The ping runs on a background task: a slow or absent server must not
    // stall the tick. IsOnline follows the flag as requests finish.
    if (now - state.lastPing > 5s) {
        online.PingAsync();
        state.lastPing = now;
    }

    if (filteredWasEmpty && lib.filteredInfos.empty()) lib.filteredInfos = lib.beatmapInfos;  // shares the entries

    if (in.IsKeyJustPressed(Key::F11)) platform::SetFullscreen(!platform::IsFullscreen());

    // The video belongs to the play screens; whichever way they were left,
    // nothing of it keeps running.
    if (state.gameState != StatePlaying && state.gameState != StateFailing && bgVideo.On()) bgVideo.Stop();

    if (const ScreenRow* row = FindScreen(state.gameState); row && row->update) row->update(*this, now);
    // A play is recorded once it is left: finished, failed or abandoned.
    if (replays.recording && state.gameState != StatePlaying && state.gameState != StateFailing) finishRecording();
}

// ---- Draw ----

void Game::Draw(platform::Image& screen) {
    TimePoint now = Now();
    if (metrics.lastDrawTime != TimePoint{}) {
        double ms = ToMs(now - metrics.lastDrawTime);
        if (ms > 0) metrics.pushFrameMs(ms);
    }
    metrics.lastDrawTime = now;

    frameW_ = screen.Width();
    frameH_ = screen.Height();
    bg.ensureScreenBuffers(frameW_, frameH_);
    ui::DefaultNotifier().Draw(screen);

    if (const ScreenRow* row = FindScreen(state.gameState)) {
        if (row->draw) row->draw(*this, screen);
        if (row->wholeFrame) return screenLog_.Drawn(state.gameState, play.paused, false);
    }

    drawOverlays(screen);  // frame-rate box and metrics block, below the fade
    drawFade(screen, now);
    drawLabels(screen);
    ui::DefaultNotifier().Draw(screen);  // above everything drawn so far
    drawConsole(screen);
    cursor.Draw(screen, dev.ConsoleHideCursor);  // last, over everything
    screenLog_.Drawn(state.gameState, play.paused, state.postFadeActive);
}

void Game::drawLabels(platform::Image& screen) {
    if (!assets::Regular14) return;  // fonts not loaded (tests without assets)
    int h = screen.Height();
    assets::Regular14->Draw(screen, kVersionLabel, 10, float(h - 8), {255, 255, 255, 255});
    if (state.IsOnline) assets::Regular14->Draw(screen, "Connected", 10, float(h - 24), {60, 220, 120, 255});
    else assets::Regular14->Draw(screen, "Offline", 10, float(h - 24), {220, 60, 60, 255});
}

double FadeOpacity(double k, int dir) {
    k = std::clamp(k, 0.0, 1.0);
    double e = k < 0.5 ? 2 * k * k : (4 - 2 * k) * k - 1;
    return dir > 0 ? e : 1 - e;
}

void Game::drawFade(platform::Image& screen, TimePoint now) {
    if (!state.postFadeActive) return;
    double k = state.postFadeDur > Duration::zero() ? ToSeconds(now - state.postFadeStart) / ToSeconds(state.postFadeDur)
                                                    : 1.0;
    k = std::clamp(k, 0.0, 1.0);
    double opacity = FadeOpacity(k, state.postFadeDir);
    auto alpha = std::uint8_t(int(opacity * 255));
    platform::FillRect(screen, 0, 0, float(screen.Width()), float(screen.Height()), {0, 0, 0, alpha});
    if (k < 1) return;
    if (state.postFadeDir > 0) {
        enterState(state.fadeTargetState);
        state.postFadeDir = -1;
        state.postFadeStart = now;
    } else {
        state.postFadeActive = false;
    }
}

void Game::enterState(GameState target) {
    if (target == state.gameState) return;
    state.gameState = target;
    if (const ScreenRow* row = FindScreen(target); row && row->open) row->open(*this);
}

void Game::fadeToStateWithDwell(GameState target, Duration dur) {
    state.postFadeActive = true;
    state.postFadeDir = +1;
    state.postFadeDur = dur;
    state.fadeTargetState = target;
    state.postFadeStart = Now();
}

}  // namespace qv::game

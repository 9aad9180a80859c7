/*
 * Builds a Game on fakes, with a manual clock, a hand-pulled audio backend and fresh settings,
 * inside a scratch working directory, and drives it one millisecond per Tick. Each tick runs
 * beforeTick, advances the clock, pulls the device up to the frames due so far, fills in the
 * pointer and screen size, and updates the game. FinishStart and StartPlayNow wait for the start
 * work and then tick until no start is pending.
 */
#include "support/game_harness.h"
#include "game/game_parts.h"

#include "game/services/menu_music.h"

namespace qv::testsupport {

GameHarness::GameHarness(GameHarnessOptions o) : clock(o.start), o_(std::move(o)) {
    cwd.emplace(o_.prefix);
    auto backend = std::make_unique<audio::ManualBackend>();
    device = backend.get();
    engine = audio::NewAudioEngine(100, std::move(backend));
    settings = std::make_shared<settings::Settings>();
    if (o_.settings) o_.settings(*settings);
    g = std::make_unique<game::Game>(settings, clock, engine);
    if (o_.inlineMusic) Parts(*g).music.Configure(game::OpenSongFile, game::MenuMusic::Mode::Inline, 5);
    screen_ = std::move(*platform::Image::Create(o_.screenW, o_.screenH));
}

GameHarness::~GameHarness() {
    // The game is destroyed first, then the current engine is cleared, and only then is the
    // scratch working directory left.
    g.reset();
    audio::SetCurrentEngine(nullptr);
    cwd.reset();
}

void GameHarness::SetLibrary(std::vector<library::BeatmapInfo> infos) {
    g->SetBeatmapInfos(std::move(infos));
    Tick();
}

void GameHarness::Tick(platform::Input in) {
    if (beforeTick) beforeTick();
    // A pointer at (0,0) counts as unset, so an input can't place the pointer at the exact
    // top-left corner.
    if (in.mouseX == 0 && in.mouseY == 0) {
        in.mouseX = o_.pointerX >= 0 ? o_.pointerX : o_.screenW / 2;
        in.mouseY = o_.pointerY >= 0 ? o_.pointerY : o_.screenH / 2;
    }
    clock.AdvanceMs(1);
    ++ms;
    // The target is the ceiling of ms × 44.1 frames, counted from the start so rounding never
    // drifts. ms=1 gives 45 frames, ms=2 gives 89 (44 more), and ms=10 gives 441.
    const std::size_t target = std::size_t((ms * 441 + 9) / 10);
    device->Pull(target - pulled_);
    pulled_ = target;
    if (in.screenW == 0) {
        in.screenW = o_.screenW;
        in.screenH = o_.screenH;
    }
    in.time = clock.Now();
    g->Update(in);
    if (o_.drawAsTheLoopDoes && ms % (Parts(*g).state.postFadeActive ? 16 : 64) == 0) Draw();
}

void GameHarness::Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
}

platform::Input GameHarness::Pressed(platform::Key k) {
    platform::Input in;
    in.pressed.set(std::size_t(k));
    in.held.set(std::size_t(k));
    return in;
}

void GameHarness::Press(platform::Key k) {
    platform::Input in = Pressed(k);
    // The event is stamped now + 1 ms, which is exactly the time Tick gives this tick after
    // advancing the clock.
    in.keyEvents.push_back({k, true, clock.Now() + std::chrono::milliseconds(1)});
    Tick(in);
}

bool GameHarness::RunUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done(); ++i) Tick();
    // done() is asked once more, so the answer reflects the state after the last tick run.
    return done();
}

bool GameHarness::RunUntilState(game::GameState s, int limit) {
    return RunUntil([&] { return Parts(*g).state.gameState == s && !Parts(*g).state.postFadeActive; }, limit);
}

Result<> GameHarness::FinishStart() {
    g->WaitForStartWork();
    // The background goes in over a few ticks.
    for (int i = 0; i < 1000 && (i == 0 || g->PlayStartPending()); ++i) Tick();
    if (g->PlayStartPending()) return Fail("the start is still pending");
    return g->LastStartResult();
}

Result<> GameHarness::StartPlay() {
    if (auto r = g->startGameplay(); !r) return r;
    return FinishStart();
}

void GameHarness::Draw() { g->Draw(screen_); }

Result<> StartPlayNow(game::Game& g) {
    if (auto r = g.startGameplay(); !r) return r;
    g.WaitForStartWork();
    // The background goes in over a few ticks.
    for (int i = 0; i < 1000 && (i == 0 || g.PlayStartPending()); ++i) g.Update(platform::Input{});
    if (g.PlayStartPending()) return Fail("the start is still pending");
    return g.LastStartResult();
}

}  // namespace qv::testsupport

#pragma once
// A whole Game on fakes, for tests that drive it tick by tick: a scratch
// folder as working directory, a manual clock, a sound device pulled by hand
// (44.1 frames a millisecond, as the real one would), an image to draw into.
//
//   GameHarness h({.prefix = "qv-flow-"});
//   h.SetLibrary({info});          // taken in on one tick
//   h.Press(platform::Key::P);     // one tick holding a press
//   ASSERT_TRUE(h.StartPlay());    // asks, lets the start service finish, one tick
//   h.Ticks(100); h.Draw(); h.Pixel(x, y);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "core/clock.h"
#include "core/error.h"
#include "game/game.h"
#include "library/discovery.h"
#include "platform/image.h"
#include "platform/input.h"
#include "support/temp_dir.h"

namespace qv::testsupport {

struct GameHarnessOptions {
    std::string prefix = "qv-game-";  // of the scratch folder
    int screenW = 640, screenH = 360;
    TimePoint start = TimePoint(std::chrono::hours(4));
    // The pointer every tick's input carries unless the input sets one (-1: the screen's middle).
    int pointerX = -1, pointerY = -1;
    // Draw a frame every 16th tick during a fade (fades switch screens in the
    // drawing) and every 64th otherwise, as a run loop would.
    bool drawAsTheLoopDoes = false;
    // Menu music loads inside the call that asks (no thread), seeded.
    bool inlineMusic = true;
    std::function<void(settings::Settings&)> settings;
};

class GameHarness {
public:
    explicit GameHarness(GameHarnessOptions o = {});
    ~GameHarness();
    GameHarness(const GameHarness&) = delete;
    GameHarness& operator=(const GameHarness&) = delete;

    game::Game& G() { return *g; }
    game::Game* operator->() { return g.get(); }

    // Makes infos the library and lets the game take it in (one tick).
    void SetLibrary(std::vector<library::BeatmapInfo> infos);

    // One millisecond: the device pulls its share, then the game ticks with
    // in, stamped with the tick's time.
    void Tick(platform::Input in = {});
    void Ticks(int n);
    // One tick in which k goes down (its key event a millisecond ahead).
    void Press(platform::Key k);
    // An input holding a press of k.
    static platform::Input Pressed(platform::Key k);
    // Ticks until done() or limit milliseconds; done()'s last answer.
    bool RunUntil(const std::function<bool()>& done, int limit = 2000);
    // Ticks until the game shows s with no fade running.
    bool RunUntilState(game::GameState s, int limit = 2000);

    // Lets the play-start service finish what it was asked and ticks until
    // the start asked for is finished (a background goes in over a few
    // ticks): its result.
    Result<> FinishStart();
    // startGameplay for the selected difficulty, then FinishStart.
    Result<> StartPlay();

    // Draws a frame into Screen().
    void Draw();
    platform::Image& Screen() { return screen_; }

    std::optional<TempCwd> cwd;
    ManualClock clock;
    audio::ManualBackend* device = nullptr;
    audio::EnginePtr engine;
    std::shared_ptr<settings::Settings> settings;
    std::unique_ptr<game::Game> g;
    std::int64_t ms = 0;  // ticks run
    // Called before each tick's pull and update (a test's own device or pacer).
    std::function<void()> beforeTick;

private:
    GameHarnessOptions o_;
    std::size_t pulled_ = 0;
    platform::Image screen_;
};

// For tests that drive a Game through their own loop: asks for a play of
// the selected difficulty, lets the start service finish, and runs ticks at
// the present moment (no time passes) until it has started. The result.
Result<> StartPlayNow(game::Game& g);

}  // namespace qv::testsupport

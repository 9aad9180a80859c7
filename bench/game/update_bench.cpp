// One update tick with nothing happening: building the input snapshot and
// the game's Update, as the run loop does 1000 times a second.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "game/game_parts.h"

namespace {

using namespace qv;

void runTicks(benchmark::State& st, game::GameState s) {
    static const SteadyClock clock;
    game::Game g(std::make_shared<settings::Settings>(), clock);
    Parts(g).state.gameState = s;
    platform::InputTracker tracker;
    TimePoint t = clock.Now();
    for (auto _ : st) {
        t += std::chrono::milliseconds(1);
        const platform::Input& in = tracker.BeginTick(t);
        g.Update(in);
        benchmark::DoNotOptimize(Parts(g).state.gameState);
    }
}

void BM_EmptyTickOpening(benchmark::State& st) { runTicks(st, game::StateOpening); }
void BM_EmptyTickMainMenu(benchmark::State& st) { runTicks(st, game::StateMainMenu); }
BENCHMARK(BM_EmptyTickOpening)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EmptyTickMainMenu)->Unit(benchmark::kNanosecond);

// With a key press and release and some mouse movement in the tick.
void BM_TickWithEvents(benchmark::State& st) {
    static const SteadyClock clock;
    game::Game g(std::make_shared<settings::Settings>(), clock);
    Parts(g).state.gameState = game::StateMainMenu;
    platform::InputTracker tracker;
    TimePoint t = clock.Now();
    for (auto _ : st) {
        platform::InputEvent e;
        e.time = t;
        e.type = platform::InputEvent::Type::KeyDown;
        e.key = platform::Key::Z;
        tracker.Push(e);
        e.type = platform::InputEvent::Type::KeyUp;
        tracker.Push(e);
        e.type = platform::InputEvent::Type::MouseMove;
        e.x = 100;
        tracker.Push(e);
        t += std::chrono::milliseconds(1);
        g.Update(tracker.BeginTick(t));
    }
}
BENCHMARK(BM_TickWithEvents)->Unit(benchmark::kNanosecond);

}  // namespace

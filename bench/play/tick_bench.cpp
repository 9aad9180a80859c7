// Cost of one play tick (updatePlaying) on a short and a long beatmap, under
// autoplay and with scripted key presses. The two lengths should cost the
// same: the passes visit the notes around the clock, not the whole list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "audio/streamer.h"
#include "game/play/start.h"
#include "game/play/tick.h"
#include "support/generated_map.h"

namespace qv::play {
namespace {

using namespace std::chrono_literals;

beatmap::Beatmap makeMap(int notes) { return benchsupport::GeneratedPlayMap(notes); }

struct Event {
    std::int64_t ms;
    int key;  // 1, 2; negative: release
    double x;
};

// A player who aims, presses each circle a little off time with alternating
// keys, holds most sliders, and sometimes misses.
std::vector<Event> makeScript(const beatmap::Beatmap& bm) {
    std::mt19937 rng(7);
    std::vector<Event> ev;
    int key = 1;
    for (const auto& n : bm.Notes) {
        if (rng() % 20 == 0) continue;
        std::int64_t at = n.Time + std::int64_t(rng() % 61) - 30;
        std::int64_t up = n.IsSlider ? n.Time + std::int64_t(n.Length / 1.4 * double(n.Repeat)) + 5 : at + 25;
        if (n.IsSlider) at = n.Time - 5;
        ev.push_back({at - 40, 0, double(n.X)});
        ev.push_back({at, key, 0});
        ev.push_back({up, -key, 0});
        key = 3 - key;
    }
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
    return ev;
}

void BM_Tick(benchmark::State& state) {
    const int notes = int(state.range(0));
    const bool autoplay = state.range(1) != 0;
    beatmap::Beatmap bm = makeMap(notes);
    std::vector<Event> script = autoplay ? std::vector<Event>{} : makeScript(bm);
    auto mods = DefaultMods();
    mods[0].Enabled = true;          // NF: a missed note must not end the run
    mods[3].Enabled = autoplay;      // AUTO
    const TimePoint t0(1h);

    PlayState p;
    std::int64_t k = 0;
    std::size_t next = 0;
    bool k1 = false, k2 = false;
    double cursor = 256;
    auto restart = [&] {
        beginStart(p);
        setCurrentBeatmap(p, bm);
        (void)startPlay(p, {std::make_shared<audio::Silence>(-1), 44100}, nullptr, {"bench.osu", 0, 70, mods, t0});
        k = 0;
        next = 0;
        k1 = k2 = false;
    };
    restart();

    std::int64_t ticks = 0, judged = 0;
    TickContext ctx;
    ctx.mods = mods;
    ctx.backgroundDim = 70;
    for (auto _ : state) {
        TickInput in;
        for (; next < script.size() && script[next].ms <= k; ++next) {
            const Event& e = script[next];
            bool& held = (e.key == 1 || e.key == -1) ? k1 : k2;
            if (e.key == 0) cursor = e.x;
            else if (e.key > 0) {
                (e.key == 1 ? in.k1Pressed : in.k2Pressed) = !held;
                held = true;
            } else {
                held = false;
            }
        }
        in.k1Held = k1;
        in.k2Held = k2;
        in.cursorX = cursor;
        ctx.now = t0 + std::chrono::milliseconds(k);
        p.tracker->ForceMs(k);  // the device's advance, one atomic store
        TickOutcome out = updatePlaying(p, in, ctx);
        benchmark::DoNotOptimize(out);
        ++k;
        ++ticks;
        // Drawing expires effects after 300 ms; without frames they would pile up.
        if (p.HitEffects.size() > 64) p.HitEffects.clear();
        if (p.SliderHoldEffects.size() > 64) p.SliderHoldEffects.clear();
        if (out.ended) {
            state.PauseTiming();
            judged += std::int64_t(bm.Notes.size());
            restart();
            state.ResumeTiming();
        }
    }
    state.counters["notes"] = double(notes);
    state.counters["ticks"] = double(ticks);
    state.counters["plays_finished"] = double(judged) / notes;
}

BENCHMARK(BM_Tick)
    ->ArgNames({"notes", "autoplay"})
    ->Args({200, 1})
    ->Args({20000, 1})
    ->Args({200, 0})
    ->Args({20000, 0})
    ->Unit(benchmark::kNanosecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace qv::play

BENCHMARK_MAIN();

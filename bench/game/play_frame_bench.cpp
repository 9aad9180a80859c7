// Cost of one drawn frame of a running play (playfield and HUD, without
// presenting) on the software renderer, on a short and a long beatmap: the
// frame walks the notes that can be visible, so both lengths should cost
// the same. Each frame is preceded by the 16 play ticks of its 16 ms
// (untimed), under autoplay with the training guide, so the hit flashes,
// held sliders and judgement ticks a real play draws are there.
//
// Counters: draw_calls (render calls per frame) and allocs (heap
// allocations per frame once the play runs; the frame must make none).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "support/alloc_counter.h"

#include "assets/fonts.h"
#include "assets/images.h"
#include "audio/streamer.h"
#include "game/play/start.h"
#include "game/play/tick.h"
#include "game/screens/playing/playing_screen.h"
#include "platform/draw.h"
#include "platform/draw_stats.h"
#include "support/generated_map.h"

namespace qv::game {
namespace {

using namespace std::chrono_literals;

beatmap::Beatmap makeMap(int notes) { return benchsupport::GeneratedPlayMap(notes); }

void BM_PlayFrame(benchmark::State& state) {
    const int notes = int(state.range(0));
    const int W = int(state.range(1)), H = W * 9 / 16;
    if (!assets::InitFonts()) {
        state.SkipWithError("no fonts");
        return;
    }
    assets::LoadAssets();
    auto screen = platform::Image::Create(W, H);
    if (!screen) {
        state.SkipWithError("no screen image");
        return;
    }

    beatmap::Beatmap bm = makeMap(notes);
    auto mods = play::DefaultMods();
    for (auto& m : mods) m.Enabled = m.ID == "AUTO" || m.ID == "TR" || m.ID == "NF";
    const TimePoint t0(1h);
    play::PlayState p;
    play::beginStart(p);
    play::setCurrentBeatmap(p, bm);
    (void)play::startPlay(p, {std::make_shared<audio::Silence>(-1), 44100}, nullptr, {"bench.osu", 0, 70, mods, t0});

    Backgrounds bg;
    bg.SetBackground(assets::Wallpapers().empty() ? nullptr : assets::Wallpapers()[0]);
    bg.ensureScreenBuffers(W, H);
    PlayingScreenState st;
    Cursor cursor;
    cursor.Mode = CursorLane;
    platform::Input in;
    in.mouseX = W / 2;
    in.mouseY = H / 2;

    play::TickContext ctx;
    ctx.mods = mods;
    ctx.backgroundDim = 70;
    std::int64_t k = 0;
    // 16 ticks of the play, as the run loop makes between two frames.
    auto advance = [&] {
        for (int i = 0; i < 16; ++i, ++k) {
            ctx.now = t0 + std::chrono::milliseconds(k);
            p.tracker->ForceMs(k);
            play::TickInput ti;
            ti.cursorX = 256;
            (void)play::updatePlaying(p, ti, ctx);
        }
    };
    auto frame = [&] {
        PlayingFrame f{st, p, p, bg, cursor, mods, in.PointerState(), t0 + std::chrono::milliseconds(k), false, 0, 0, nullptr};
        drawStatePlaying(f, *screen);
        // Wait for the renderer, as presenting the frame would.
        benchmark::DoNotOptimize(screen->At(0, 0));
    };
    // Five seconds in, with a few frames drawn: glyphs, images and buffers are made.
    while (k < 5000) advance();
    for (int i = 0; i < 30; ++i) {
        advance();
        frame();
    }

    long allocs = 0;
    std::uint64_t calls = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        advance();
        state.ResumeTiming();
        const long a0 = testsupport::AllocationCount();
        const std::uint64_t c0 = platform::DrawCalls();
        testsupport::CountAllocationsOnThisThread(true);
        frame();
        testsupport::CountAllocationsOnThisThread(false);
        allocs += testsupport::AllocationCount() - a0;
        calls += platform::DrawCalls() - c0;
        ++frames;
    }
    state.counters["notes"] = double(notes);
    state.counters["draw_calls"] = double(calls) / double(frames);
    state.counters["allocs"] = double(allocs) / double(frames);
    state.counters["song_s"] = double(k) / 1000.0;
}

// A fixed number of frames: 400 frames are 6.4 s of play, inside the short map.
BENCHMARK(BM_PlayFrame)
    ->ArgNames({"notes", "W"})
    ->Args({200, 1280})
    ->Args({20000, 1280})
    ->Args({200, 1920})
    ->Args({20000, 1920})
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::game

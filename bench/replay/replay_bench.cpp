// Replay figures: how big a recording of one minute on a dense map is, how
// long the writer takes to format and write it (atomically, flushed to
// disk), and how long judging it again takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "core/atomic_file.h"
#include "game/play/sim.h"
#include "live_play.h"

namespace qv::benchreplay {
namespace {

// Built once: a minute at 10 notes a second, OD 8, played with NF and no pauses so the play runs
// to its end. RecordPlay leaves the map digest empty, so a 32-character one is set before
// formatting.
struct Dense {
    beatmap::Beatmap bm;
    play::Replay replay;
    std::string text;
    Dense() {
        MapParams m;
        m.seconds = 60;
        m.notesPerSecond = 10;  // a dense map: 600 notes a minute
        m.od = 8;
        bm = beatmap::ParseOSUData(MakeMapText(m));
        PlayerParams pp;
        pp.mods = {"NF"};
        pp.pauses = false;
        replay = RecordPlay(bm, pp);
        replay.header.beatmapMD5 = std::string(32, '0');
        text = play::FormatReplay(replay);
    }
};

// A function-local static: map, play and text are built on the first call and shared by every
// benchmark after it.
const Dense& dense() {
    static Dense d;
    return d;
}

void setCounters(benchmark::State& state) {
    const Dense& d = dense();
    // Counters are per minute of recording: the step span in ms divided by 60000.
    const double minutes = double(d.replay.header.endStep - d.replay.header.firstStep) / 60000.0;
    state.counters["bytes_per_min"] = double(d.text.size()) / minutes;
    state.counters["inputs_per_min"] = double(d.replay.events.size()) / minutes;
    state.counters["notes"] = double(d.bm.Notes.size());
}

void BM_FormatAndWriteOneMinute(benchmark::State& state) {
    const Dense& d = dense();
    // The process id keeps concurrent runs out of each other's directory.
    const std::string dir = std::filesystem::temp_directory_path() / ("qv-replay-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        std::string text = play::FormatReplay(d.replay);
        // Each pass formats afresh and replaces the same file.
        auto r = WriteFileAtomic(dir + "/r.qvr", text);
        if (!r) state.SkipWithError(r.error().what().c_str());
    }
    std::filesystem::remove_all(dir);
    setCounters(state);
}
BENCHMARK(BM_FormatAndWriteOneMinute)->Unit(benchmark::kMillisecond);

void BM_FormatOneMinute(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(play::FormatReplay(dense().replay));
    setCounters(state);
}
BENCHMARK(BM_FormatOneMinute)->Unit(benchmark::kMillisecond);

void BM_ParseAndJudgeAgainOneMinute(benchmark::State& state) {
    const Dense& d = dense();
    beatmap::Beatmap bm = d.bm;
    for (auto _ : state) {
        auto r = play::ParseReplay(d.text);
        play::SimResult res = play::RunReplay(bm, *r);
        // A different score marks the run as an error, so the timing only stands when judging
        // again reproduces the recorded play.
        if (res.score != d.replay.header.score) state.SkipWithError("judged differently");
    }
    setCounters(state);
}
BENCHMARK(BM_ParseAndJudgeAgainOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::benchreplay

BENCHMARK_MAIN();

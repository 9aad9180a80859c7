// Audio figures: mixing cost by number of streams, decode-and-convert speed
// of a 3-minute MP3, and the device period SDL gives us.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/buffer.h"
#include "audio/engine.h"
#include "audio/outputs.h"
#include "audio/resampler.h"
#include "audio/sfx.h"
#include "audio/tracker.h"

extern char** environ;

namespace qv::audio {
namespace {

// Plays a buffer over and over, so a benchmark never runs out of sound.
class Loop final : public Streamer {
public:
    explicit Loop(BufferPtr b) : buf_(std::move(b)) {}
    StreamResult Stream(std::span<Frame> out) override {
        for (Frame& f : out) {
            f = buf_->At(pos_);
            if (++pos_ == buf_->Len()) pos_ = 0;
        }
        return {out.size(), true};
    }

private:
    BufferPtr buf_;
    std::size_t pos_ = 0;
};

BufferPtr tone(int rate, double seconds, double freq, int precision) {
    auto b = std::make_shared<SampleBuffer>(Format{rate, 2, precision});
    std::vector<Frame> f(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < f.size(); ++i) {
        double v = 0.2 * std::sin(2 * M_PI * freq * double(i) / rate);
        f[i] = {v, v};
    }
    b->Append(f);
    return b;
}

// One device period through the engine: master volume, mixer, a 48 kHz song
// converted at song quality behind tracker and pause control, and
// streams - 1 in-memory samples.
void BM_MixerPull(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    auto e = NewAudioEngine(80, std::make_unique<ManualBackend>());
    auto* dev = static_cast<ManualBackend*>(e->sink.get());
    auto song = Resampler::New(std::make_shared<Loop>(tone(48000, 5, 440, 4)), kQualitySong, 48000, kEngineRate);
    auto tracker = NewPositionTracker(*song, kEngineRate);
    e->Add(std::make_shared<PauseControl>(tracker));
    auto sample = tone(44100, 0.5, 880, 2);
    for (int i = 1; i < streams; ++i) e->Add(std::make_shared<Loop>(sample));

    std::vector<float> out(2 * kPeriodFrames);
    for (auto _ : state) {
        dev->Pull(std::span(out));
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = double(state.iterations()) * kPeriodFrames;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    // Share of one core spent mixing in real time at 44.1 kHz, in percent.
    state.counters["core_pct_44k1"] =
        benchmark::Counter(frames / (kEngineRate * 100.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    SetCurrentEngine(nullptr);
}
BENCHMARK(BM_MixerPull)->Arg(1)->Arg(8)->Arg(32);

std::string songPath(int rate) {
    return (std::filesystem::temp_directory_path() / ("qv-bench-song-" + std::to_string(rate) + ".mp3")).string();
}

// A 3-minute stereo MP3 made once with sox: a chord over pink noise.
bool makeSong(int rate) {
    const std::string path = songPath(rate);
    if (std::filesystem::exists(path)) return true;
    const std::string tmp = path + ".tmp.mp3";
    std::vector<std::string> args{"sox", "-q", "-n", "-r", std::to_string(rate), "-c", "2", tmp,
                                  "synth", "180", "pinknoise", "sine", "220", "sine", "330", "vol", "0.3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::filesystem::rename(tmp, path);
    return true;
}

// Open as a song, skip, convert to 44.1 kHz at song quality, read to the end.
void BM_DecodeAndResample3MinMp3(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    if (!makeSong(rate)) {
        state.SkipWithError("sox could not make the test song");
        return;
    }
    std::vector<Frame> block(4096);
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto s = LoadBeepStream(songPath(rate));
        if (!s) {
            state.SkipWithError(s.error().what().c_str());
            return;
        }
        auto conv = Resample(s->stream, kQualitySong, s->format.sampleRate, kEngineRate);
        frames = 0;
        for (;;) {
            StreamResult r = (*conv)->Stream(block);
            frames += static_cast<std::int64_t>(r.n);
            if (!r.more) break;
        }
        s->stream->Close();
    }
    const double seconds = double(frames) / kEngineRate;
    state.counters["x_realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["song_s"] = seconds;
}
BENCHMARK(BM_DecodeAndResample3MinMp3)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Counts what the device asks for; the mixer keeps it.
class PullCounter final : public Streamer {
public:
    StreamResult Stream(std::span<Frame> out) override {
        std::fill(out.begin(), out.end(), Frame{0, 0});
        calls.fetch_add(1);
        frames.fetch_add(static_cast<long>(out.size()));
        last.store(static_cast<long>(out.size()));
        return {out.size(), true};
    }
    std::atomic<long> calls{0}, frames{0}, last{0};
};

// Opens SDL's device as the engine does and watches it for half a second.
void BM_DevicePeriod(benchmark::State& state) {
    auto e = NewAudioEngine(100);
    auto* dev = dynamic_cast<DeviceBackend*>(e->sink.get());
    auto counter = std::make_shared<PullCounter>();
    e->Add(counter);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const long calls = counter->calls.load();
    state.counters["period_frames"] = e->sink->PeriodFrames();
    state.counters["callback_frames"] = double(counter->last.load());
    state.counters["callbacks"] = double(calls);
    state.counters["ms_per_callback"] = calls > 0 ? 500.0 / double(calls) : 0.0;
    state.SetLabel(dev ? "driver=" + dev->Driver() : "no device opened: silent output");
    (void)e->Close();
    SetCurrentEngine(nullptr);
}
BENCHMARK(BM_DevicePeriod)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::audio

BENCHMARK_MAIN();

// Discovery of a generated library: 500 set folders with 4 difficulties each
// (about 600 hit objects a difficulty, a third of them sliders). "Cold" starts
// from an empty metadata cache, "warm" has a valid record and stamp for every
// file (the files are dated a day back, as a library's files are; a file
// written in the last seconds is read by every scan). The phase benchmarks
// split the cold cost into its parts; files_read counts the files a scan
// opened.
//
// The Large cases do the same for 12,500 sets (50,000 difficulties, about
// 1.3 GB in the temporary folder while they run) and report the peak
// resident memory of the scan (rss_peak_MB, the process's high-water mark
// reset before each scan) next to its time. Discovery parses on several
// threads and writes the cache on another, so the CPU column is the whole
// process's CPU time. The Large cases run only when asked for:
//   QV_BENCH_LARGE=1 discovery_bench --benchmark_filter=Large
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "beatmap/beatmap.h"
#include "core/atomic_file.h"
#include "core/md5.h"
#include "library/cache.h"
#include "library/discovery.h"

namespace fs = std::filesystem;
using namespace qv::library;

namespace {

constexpr int kSets = 500;
constexpr int kDiffs = 4;
constexpr int kNotes = 600;

std::string osuText(int set, int diff) {
    std::string t = fmt::format(
        "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nAudioLeadIn: 0\nPreviewTime: 40000\n"
        "SampleSet: Soft\nMode: 0\n\n[Editor]\nBeatDivisor: 4\n\n"
        "[Metadata]\nTitle:Generated Song {0}\nTitleUnicode:Generated Song {0}\nArtist:Artist {1}\n"
        "Creator:Mapper\nVersion:Level {2}\nSource:\nTags:generated benchmark library\nBeatmapID:{3}\n"
        "BeatmapSetID:{0}\n\n[Difficulty]\nHPDrainRate:{4}\nCircleSize:4\nOverallDifficulty:{4}\n"
        "ApproachRate:{5}\nSliderMultiplier:1.6\nSliderTickRate:1\n\n"
        "[Events]\n//Background and Video events\n0,0,\"bg.jpg\",0,0\n//Break Periods\n2,60000,65000\n\n"
        "[TimingPoints]\n",
        set, set % 37, diff, set * 10 + diff, 3 + diff, 5 + diff);
    for (int i = 0; i < 24; ++i) {
        t += fmt::format("{},{},4,2,1,{},{},{}\n", 500 + i * 8000, i % 3 == 0 ? "400" : "-100", 60 + i % 30,
                         i % 3 == 0 ? 1 : 0, i % 5 == 0 ? 1 : 0);
    }
    t += "\n[Colours]\nCombo1 : 255,128,0\nCombo2 : 0,128,255\n\n[HitObjects]\n";
    for (int i = 0; i < kNotes; ++i) {
        int x = (i * 73 + set) % 512, y = (i * 41) % 384, time = 1000 + i * 300;
        if (i % 3 == 2) {
            t += fmt::format("{},{},{},2,0,B|{}:{}|{}:{},1,{},2|0,0:0|0:0,0:0:0:0:\n", x, y, time, (x + 60) % 512,
                             (y + 40) % 384, (x + 120) % 512, y, 140);
        } else {
            t += fmt::format("{},{},{},{},0,0:0:0:0:\n", x, y, time, i % 8 == 0 ? 5 : 1);
        }
    }
    return t;
}

// Builds the library once per process in a temporary folder and points the
// cache at a folder beside it.
struct Library {
    fs::path dir;
    std::string root;
    std::vector<std::string> files;

    explicit Library(int sets = kSets) {
        dir = fs::temp_directory_path() / fmt::format("qv-discovery-bench-{}-{}", ::getpid(), sets);
        fs::remove_all(dir);
        root = (dir / "beatmaps").string();
        for (int s = 0; s < sets; ++s) {
            fs::path set = dir / "beatmaps" / fmt::format("{} Artist {} - Generated Song {}", s, s % 37, s);
            fs::create_directories(set);
            std::ofstream(set / "bg.jpg") << "x";
            for (int d = 0; d < kDiffs; ++d) {
                auto file = (set / fmt::format("Artist - Generated Song {} (Mapper) [Level {}].osu", s, d)).string();
                std::ofstream(file, std::ios::binary) << osuText(s, d);
                files.push_back(file);
                const struct timespec dayBack[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86400, 0}};
                ::utimensat(AT_FDCWD, file.c_str(), dayBack, 0);
            }
        }
    }
    ~Library() { fs::remove_all(dir); }
    // Each library has its own cache folder.
    void useCache() const { ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1); }
    void dropCache() const { fs::remove_all(dir / "cache"); }
};

const Library& library() {
    static Library lib;
    lib.useCache();
    return lib;
}

const Library& largeLibrary() {
    static Library lib(12'500);
    lib.useCache();
    return lib;
}

// Peak resident memory since the last reset, in MB (Linux).
double peakRSSMB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

void discoverAndMeasure(benchmark::State& state, const Library& lib, bool cold) {
    double peak = 0;
    DiscoveryStats stats;
    if (!cold) {
        lib.dropCache();
        (void)DiscoverBeatmaps(lib.root);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) lib.dropCache();
        resetPeakRSS();
        state.ResumeTiming();
        auto infos = DiscoverBeatmaps(lib.root, &stats);
        state.PauseTiming();
        peak = std::max(peak, peakRSSMB());
        if (!infos || infos->size() != lib.files.size()) state.SkipWithError("discovery lost files");
        state.ResumeTiming();
    }
    state.counters["files"] = double(lib.files.size());
    state.counters["rss_peak_MB"] = peak;
    state.counters["files_read"] = double(stats.read);
}

void BM_DiscoverColdLarge(benchmark::State& state) { discoverAndMeasure(state, largeLibrary(), true); }
void BM_DiscoverWarmLarge(benchmark::State& state) { discoverAndMeasure(state, largeLibrary(), false); }

void BM_DiscoverCold(benchmark::State& state) { discoverAndMeasure(state, library(), true); }
void BM_DiscoverWarm(benchmark::State& state) { discoverAndMeasure(state, library(), false); }

void BM_DiscoverNoCache(benchmark::State& state) {
    const auto& lib = library();
    for (auto _ : state) benchmark::DoNotOptimize(discoverNoCache(lib.root));
}

// ---- phases over all 2,000 files ----

void BM_PhaseReadAndHash(benchmark::State& state) {
    const auto& lib = library();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (auto& f : lib.files) {
            auto data = qv::ReadFile(f);
            bytes += data->size();
            benchmark::DoNotOptimize(qv::MD5Hex(*data));
        }
    }
    state.counters["MB"] = double(bytes) / 1e6;
}

void BM_PhaseParseMetadata(benchmark::State& state) {
    const auto& lib = library();
    std::vector<std::string> data;
    for (auto& f : lib.files) data.push_back(*qv::ReadFile(f));
    for (auto _ : state)
        for (auto& d : data) benchmark::DoNotOptimize(qv::beatmap::ParseOSUMetadataData(d));
}

void BM_PhaseParseFull(benchmark::State& state) {
    const auto& lib = library();
    std::vector<std::string> data;
    for (auto& f : lib.files) data.push_back(*qv::ReadFile(f));
    for (auto _ : state)
        for (auto& d : data) benchmark::DoNotOptimize(qv::beatmap::ParseOSUData(d));
}

void BM_PhasePutMap(benchmark::State& state) {
    const auto& lib = library();
    for (auto _ : state) {
        state.PauseTiming();
        lib.dropCache();
        auto db = DB::Open();
        state.ResumeTiming();
        for (std::size_t i = 0; i < lib.files.size(); ++i) {
            MapMeta m;
            m.MD5 = fmt::format("{:032x}", i);
            m.Path = lib.files[i];
            m.Title = "Generated Song";
            (void)(*db)->PutMap(m);
        }
    }
}

void BM_PhaseGetMap(benchmark::State& state) {
    const auto& lib = library();
    lib.dropCache();
    (void)DiscoverBeatmaps(lib.root);
    std::vector<std::string> hashes;
    for (auto& f : lib.files) hashes.push_back(*qv::FileMD5(f));
    auto db = DB::Open();
    for (auto _ : state)
        for (auto& h : hashes) benchmark::DoNotOptimize((*db)->GetMap(h));
}

}  // namespace

BENCHMARK(BM_DiscoverCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_DiscoverWarm)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(BM_DiscoverNoCache)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_PhaseReadAndHash)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(BM_PhaseParseMetadata)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(BM_PhaseParseFull)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_PhasePutMap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_PhaseGetMap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    if (std::getenv("QV_BENCH_LARGE")) {
        benchmark::RegisterBenchmark("BM_DiscoverColdLarge", BM_DiscoverColdLarge)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_DiscoverWarmLarge", BM_DiscoverWarmLarge)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Parse throughput on a generated 10,000-object beatmap: a mix of circles and
// sliders of every curve type, with timing points every few beats. Reports
// MB/s (bytes_per_second) and the time per file. Parsing builds no slider
// paths (play does not use them); the "WithPaths" cases add them.
//
// Two more maps: 6,500 objects of long Bezier sliders, parsed as play start
// does; and sliders of 300 red anchors each, parsed with their paths.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include <unistd.h>

#include "beatmap/beatmap.h"
#include "support/long_sliders.h"

namespace {

// Builds the text of a version-14 .osu file with the given number of hit objects, alternating
// circles and sliders, after fixed header sections and a list of timing points.
std::string generate(int objects) {
    // The fixed seed gives the same text on every run, so byte counts and parse results are the
    // same between runs.
    std::mt19937 rng(12345);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string s =
        "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nAudioLeadIn: 0\nPreviewTime: 60000\n"
        "Countdown: 0\nSampleSet: Soft\nStackLeniency: 0.7\nMode: 0\n\n[Editor]\nDistanceSpacing: 1.2\n\n"
        "[Metadata]\nTitle:Generated\nTitleUnicode:Generated\nArtist:Bench\nArtistUnicode:Bench\nCreator:qv\n"
        "Version:Marathon\nSource:\nTags:benchmark long\nBeatmapID:1\nBeatmapSetID:1\n\n"
        "[Difficulty]\nHPDrainRate:5\nCircleSize:4\nOverallDifficulty:8\nApproachRate:9\nSliderMultiplier:1.8\n"
        "SliderTickRate:1\n\n[Events]\n//Background and Video events\n0,0,\"bg.jpg\",0,0\n2,400000,410000\n\n"
        "[TimingPoints]\n";
    int t = 1000;
    // Writes objects / 8 timing points, 2,400 ms apart from 1000 ms: 1,250 for 10,000 objects.
    // Every fourth line carries a positive value, the others a negative one.
    for (int i = 0; i < objects / 8; ++i) {
        s += std::to_string(1000 + i * 2400) + (i % 4 == 0 ? ",333.333333333333,4,2,1,60,1,0\n" : ",-83.3333333333333,4,2,1,70,0,0\n");
    }
    s += "\n[Colours]\nCombo1 : 255,128,0\nCombo2 : 0,202,255\n\n[HitObjects]\n";
    static const char* kTypes[] = {"B", "P", "L", "B"};
    // Even i writes a circle and odd i a slider, so half of the objects are sliders: 5,000 for
    // 10,000 objects.
    for (int i = 0; i < objects; ++i) {
        const int x = r(0, 512), y = r(0, 384);
        t += r(80, 320);
        // i % 6 == 0 only holds for even i, so only circles get the 6 branch, written as type 5.
        // Sliders are always written as type 2. For example, i = 0 gives a circle of type 5, i = 1
        // a slider of type 2 and i = 2 a circle of type 1.
        const int type = (i % 6 == 0) ? 6 : 2;
        if (i % 2 == 0) {
            s += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(t) + "," + std::to_string(type - 1) +
                 ",0,0:0:0:0:\n";
            continue;
        }
        // The curve letter cycles by slider index i / 2 over B, P, L, B, so half of the sliders
        // are Bezier. For example, i = 1 gives B and i = 3 gives P.
        const char* curve = kTypes[(i / 2) % 4];
        s += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(t) + "," + std::to_string(type) + ",2," + curve;
        // A P slider always gets exactly two points after its start; the other curve types get one
        // to five.
        const int points = curve[0] == 'P' ? 2 : r(1, 5);
        for (int k = 0; k < points; ++k) s += "|" + std::to_string(r(0, 512)) + ":" + std::to_string(r(0, 384));
        const int slides = r(1, 3);
        // Writes the slide count and a length that always ends in .5, then slides + 1 edge sounds
        // and slides + 1 edge sets: a leading value and one "|…" for each slide.
        s += "," + std::to_string(slides) + "," + std::to_string(r(60, 320)) + ".5,2";
        for (int k = 0; k < slides; ++k) s += "|0";
        s += ",0:0";
        for (int k = 0; k < slides; ++k) s += "|0:0";
        s += ",0:0:0:0:\n";
    }
    return s;
}

// Generated on first use and kept, so every benchmark measures the same bytes and uses their size
// for MB/s.
const std::string& data() {
    static const std::string d = generate(10000);
    return d;
}

// Writes the map to disk once per process; the process id in the name keeps parallel runs apart.
// main removes the file.
const std::string& file() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / ("qv_bench_" + std::to_string(::getpid()) + ".osu");
        std::ofstream(p, std::ios::binary) << data();
        return p.string();
    }();
    return path;
}

// As play start parses: no slider paths.
void BM_ParseOSU(benchmark::State& st) {
    const std::string& path = file();
    for (auto _ : st) {
        auto bm = qv::beatmap::ParseOSU(path);
        // Each generated object should become one note, so any other count is reported as a failed
        // parse.
        if (!bm || bm->Notes.size() != 10000) st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(bm);
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(data().size()));
    st.counters["file_KB"] = double(data().size()) / 1024;
}
BENCHMARK(BM_ParseOSU)->Unit(benchmark::kMillisecond);

void BM_ParseOSUData(benchmark::State& st) {
    // Parses the text in memory, so unlike BM_ParseOSU no file read is timed.
    for (auto _ : st) benchmark::DoNotOptimize(qv::beatmap::ParseOSUData(data()));
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(data().size()));
}
BENCHMARK(BM_ParseOSUData)->Unit(benchmark::kMillisecond);

void BM_ParseOSUWithPaths(benchmark::State& st) {
    const std::string& path = file();
    std::size_t points = 0;
    for (auto _ : st) {
        auto bm = qv::beatmap::ParseOSU(path);
        points = 0;
        // Asks every note for its path, circles included. path_points reports the sum from the
        // last iteration only.
        for (std::size_t i = 0; i < bm->Notes.size(); ++i) points += bm->SliderPath(i).size();
        benchmark::DoNotOptimize(bm);
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(data().size()));
    st.counters["path_points"] = double(points);
}
BENCHMARK(BM_ParseOSUWithPaths)->Unit(benchmark::kMillisecond);

// 12 sliders of 300 red anchors each (every anchor written twice), a few
// thousand pixels long, over circles.
const std::string& manyAnchors() {
    // Uses its own seed, so the slider points are the same on every run.
    static const std::string d = [] {
        std::mt19937 rng(4242);
        auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::string s = qv::benchsupport::LongSlidersHeader();
        int t = 1000;
        // Slider starts come 20 s apart: 21000, 41000 and so on up to 241000 ms.
        for (int i = 0; i < 12; ++i) {
            t += 20000;
            s += "256,192," + std::to_string(t) + ",2,0,B";
            for (int k = 0; k < 300; ++k) {
                const std::string mid = "|" + std::to_string(r(0, 512)) + ":" + std::to_string(r(0, 384));
                const std::string anchor = "|" + std::to_string(r(0, 512)) + ":" + std::to_string(r(0, 384));
                // Each step writes a mid point, then its anchor twice, except the last step, which
                // writes the anchor once. This gives 300 × 3 − 1 = 899 points per slider.
                s += mid + anchor + (k + 1 < 300 ? anchor : "");
            }
            // Repeat count cycles 1, 2, 3; the length is drawn from 40,000 to 60,000.
            s += "," + std::to_string(1 + i % 3) + "," + std::to_string(r(40000, 60000)) + "\n";
            // 50 circles follow each slider's start, 50 ms apart, so they lie under the slider.
            for (int k = 0; k < 50; ++k) s += "100,100," + std::to_string(t + 100 + k * 50) + ",1,0\n";
        }
        return s;
    }();
    return d;
}

// The paths are kept as unique_ptr in a static vector. When the vector grows, only the pointers
// move, so references already returned stay valid.
const std::string& tempFile(const char* name, const std::string& content) {
    static std::vector<std::unique_ptr<std::string>> made;
    auto p = std::filesystem::temp_directory_path() / ("qv_bench_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary) << content;
    made.push_back(std::make_unique<std::string>(p.string()));
    return *made.back();
}

void BM_ParseForPlayLongSliders(benchmark::State& st) {
    // As a static, the file is written only on the first run of this benchmark, not once for each
    // repetition.
    static const std::string& path = tempFile("long.osu", qv::benchsupport::LongSlidersOsu());
    for (auto _ : st) {
        auto bm = qv::beatmap::ParseOSU(path);
        if (!bm || bm->Notes.size() != 6500) st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(bm);
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(qv::benchsupport::LongSlidersOsu().size()));
    st.counters["file_KB"] = double(qv::benchsupport::LongSlidersOsu().size()) / 1024;
}
BENCHMARK(BM_ParseForPlayLongSliders)->Unit(benchmark::kMillisecond);

void BM_ParseWithPathsManyAnchors(benchmark::State& st) {
    // Also written once. The text from manyAnchors is itself built once and cached.
    static const std::string& path = tempFile("anchors.osu", manyAnchors());
    std::size_t points = 0;
    for (auto _ : st) {
        auto bm = qv::beatmap::ParseOSU(path);
        points = 0;
        for (std::size_t i = 0; i < bm->Notes.size(); ++i) points += bm->SliderPath(i).size();
        benchmark::DoNotOptimize(bm);
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(manyAnchors().size()));
    st.counters["file_KB"] = double(manyAnchors().size()) / 1024;
    st.counters["path_points"] = double(points);
}
BENCHMARK(BM_ParseWithPathsManyAnchors)->Unit(benchmark::kMillisecond);

// Parses only the metadata, but bytes are counted for the whole file, so its MB/s is comparable
// with the full parse.
void BM_ParseOSUMetadata(benchmark::State& st) {
    const std::string& path = file();
    for (auto _ : st) benchmark::DoNotOptimize(qv::beatmap::ParseOSUMetadata(path));
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(data().size()));
}
BENCHMARK(BM_ParseOSUMetadata)->Unit(benchmark::kMillisecond);

void BM_MD5FromPath(benchmark::State& st) {
    const std::string& path = file();
    for (auto _ : st) benchmark::DoNotOptimize(qv::beatmap::MD5FromPath(path));
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(data().size()));
}
BENCHMARK(BM_MD5FromPath)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Calling file() here writes the map if no benchmark has made it yet, and then removes it.
    // Both temp names are rebuilt with the same pattern that tempFile uses; removing a name that
    // was never written just returns false.
    std::filesystem::remove(file());
    for (const char* n : {"long.osu", "anchors.osu"})
        std::filesystem::remove(std::filesystem::temp_directory_path() / ("qv_bench_" + std::to_string(::getpid()) + "_" + n));
    return 0;
}

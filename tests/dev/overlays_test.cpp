/*
 * Checks the developer overlays: the frame-time ring and its percentiles, the frame-rate box's
 * text and colour ratios, the metrics block's text lines, the process memory and thread readers,
 * and pixels read back after the overlays are drawn. The figure helpers take plain structs, so
 * most tests fill those in by hand; only the drawing tests load fonts and images, once for their
 * suite.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/dev/overlays.h"
#include "game/game.h"
#include "platform/process_stats.h"

namespace qv::game {
namespace {

// Pushes the samples, in order, into a fresh ring.
FrameMetrics withSamples(std::initializer_list<double> ms) {
    FrameMetrics m;
    for (double v : ms) m.pushFrameMs(v);
    return m;
}

// An empty ring gives 0 for every figure. The ring keeps 1200 samples: after 1201 pushes the count
// stays at 1200, the newest is 1201, and the oldest left is 2.
TEST(FrameRing, NewestSampleAndWrap) {
    FrameMetrics m;
    EXPECT_EQ(recentFrameMs(m), 0);
    EXPECT_EQ(percentileMs(m, 0.5), 0);
    EXPECT_EQ(onePercentLowFPS(m), 0);
    for (int i = 1; i <= 1201; ++i) m.pushFrameMs(i);
    EXPECT_EQ(m.frameCount, 1200);
    EXPECT_EQ(recentFrameMs(m), 1201);
    EXPECT_EQ(percentileMs(m, 0), 2) << "the oldest sample was overwritten";
    EXPECT_EQ(percentileMs(m, 1), 1201);
}

TEST(FrameRing, PercentileInterpolates) {
    // Sorted, the 11 samples are ten 16s and one 50; p = 0.99 gives position 0.99 × 10 = 9.9, so
    // 16 + 0.9 × (50 − 16) = 46.6, and the one-percent low is 1000 / 46.6 frames per second.
    FrameMetrics m = withSamples({16, 16, 16, 16, 16, 50, 16, 16, 16, 16, 16});
    EXPECT_NEAR(percentileMs(m, 0.99), 46.6, 1e-9);  // x = 9.9 between 16 and 50
    EXPECT_NEAR(onePercentLowFPS(m), 1000 / 46.6, 1e-9);
    // p outside 0..1 is clamped to the smallest or largest sample; one sample answers every p, and
    // two samples at 0.25 give 10 + 0.25 × 10 = 12.5.
    EXPECT_EQ(percentileMs(m, -1), 16);
    EXPECT_EQ(percentileMs(m, 2), 50);
    EXPECT_EQ(percentileMs(withSamples({7}), 0.5), 7);
    EXPECT_NEAR(percentileMs(withSamples({10, 20}), 0.25), 12.5, 1e-9);
}

// rf is the rate over a target of 240, or 60 when the fourth figure is set; rt is the share of the
// target frame time left over, clamped to 0..1. A zero frame time is taken as 1000 / rate, so 50
// shows 20.0, and 59.5 shows 16.8 with the rate rounded to 60.
TEST(FpsBox, FiguresAndColours) {
    struct Case {
        FpsBoxFigures f;
        std::string rate, ms;
        double rf, rt;
    };
    const Case cases[] = {
        {{0, 0, 0, false}, "0", "0.0", 0, 1},             // first frame, no rate yet
        {{50, 0, 0, false}, "50", "20.0", 50 / 240.0, 0},  // first frame: 1000 / f
        {{200, 5, 0, false}, "200", "5.0", 200 / 240.0, 1 - 5 / (1000 / 240.0)},
        {{60, 16.6, 0, true}, "60", "16.6", 1, (1000 / 60.0 - 16.6) / (1000 / 60.0)},
        {{59.5, 0, 0, true}, "60", "16.8", 59.5 / 60, 0},
    };
    for (const auto& c : cases) {
        FpsBoxView v = ComputeFpsBox(c.f);
        EXPECT_EQ(v.rate, c.rate);
        EXPECT_EQ(v.frameMs, c.ms);
        EXPECT_NEAR(v.rf, c.rf, 1e-9) << c.rate;
        EXPECT_NEAR(v.rt, std::clamp(c.rt, 0.0, 1.0), 1e-9) << c.rate;
    }
    // Ratios below 0.5 are red, from 0.5 amber, and from 0.85 green; 200 / 240 ≈ 0.83 stays amber,
    // and each boundary is tested on both sides.
    EXPECT_EQ(RatioColor(ComputeFpsBox({200, 0, 0, false}).rf), (platform::Color{230, 190, 70, 230})) << "amber";
    EXPECT_EQ(RatioColor(ComputeFpsBox({60, 0, 0, true}).rf), (platform::Color{40, 150, 60, 230})) << "green";
    EXPECT_EQ(RatioColor(0.4999), (platform::Color{200, 60, 60, 230}));
    EXPECT_EQ(RatioColor(0.5), (platform::Color{230, 190, 70, 230}));
    EXPECT_EQ(RatioColor(0.8499), (platform::Color{230, 190, 70, 230}));
    EXPECT_EQ(RatioColor(0.85), (platform::Color{40, 150, 60, 230}));
}

// Audio figures left unset still give lines: the latency comes from the setting's figure, the
// drift reads +0.00, and the output reads none; fps 143.6 shows as 144, and its frame time, 1000 /
// 143.6 ≈ 6.96, fills cur, avg and max.
TEST(MetricsBlock, Lines) {
    MetricsFigures f;
    f.fps = 143.6;
    f.tps = 1000.2;
    f.audioBufferSize = 256;
    f.width = 1280;
    f.height = 720;
    f.vsync = true;
    f.allocMB = 12.345;
    f.sysMB = 80;
    f.heapMB = 1.5;
    f.threads = 7;
    f.latencyCorrection = -15;
    f.notesRemaining = 321;
    f.hitEffects = 2;
    f.sliders = 1;
    f.combo = 55;
    f.score = 123456;
    const std::vector<std::string> want = {
        "--- Performance ---",
        "FPS: 144",
        "TPS: 1000",
        "Frame (ms): 6.96 cur, 6.96 avg, 6.96 max",
        "Audio Latency: 5.8 ms",
        "Audio Drift: +0.00 ms",
        "Audio Output: none, 0 underflows",
        "Resolution: 1280x720",
        "VSync: true",
        "--- Memory ---",
        "Alloc: 12.35 MB, Sys: 80.00 MB, Heap: 1.50 MB, GC: 0",
        "Threads: 7",
        "--- Gameplay ---",
        "Latency Correction: -15 ms",
        "Notes Remaining: 321",
        "Active HitEffects: 2",
        "Active Sliders: 1",
        "Last Timing Offset: n/a",
        "Combo: 55",
        "Score: 123456",
    };
    EXPECT_EQ(MetricsLines(f), want);
    // With fps at 0 the frame times read 0.00; once hasTimingOffset is set, the offset is shown
    // with an explicit sign.
    f.fps = 0;
    f.hasTimingOffset = true;
    f.lastTimingOffset = 12;
    auto lines = MetricsLines(f);
    EXPECT_EQ(lines[3], "Frame (ms): 0.00 cur, 0.00 avg, 0.00 max");
    EXPECT_EQ(lines[17], "Last Timing Offset: +12 ms");
    f.lastTimingOffset = -3;
    EXPECT_EQ(MetricsLines(f)[17], "Last Timing Offset: -3 ms");
    // A measured latency stands in for the setting's figure.
    f.audioLatencyMs = 7.26;
    f.audioOutput = "PulseAudio (unix:/run/user/1000/pulse/native)";
    f.audioUnderflows = 3;
    lines = MetricsLines(f);
    // 7.26 is shown to one decimal, as 7.3.
    EXPECT_EQ(lines[4], "Audio Latency: 7.3 ms");
    EXPECT_EQ(lines[6], "Audio Output: PulseAudio (unix:/run/user/1000/pulse/native), 3 underflows");
}

// kB figures in the status text become bytes (2048 kB gives 2048 × 1024); the statm reader
// multiplies the sixth field by the page size (30 × 4096) and gives 0 for text it cannot read.
TEST(ProcessStats, ParsersAndTheLiveProcess) {
    auto m = platform::ParseProcStatus("Name:\tq\nVmRSS:\t  2048 kB\nRssAnon:\t1024 kB\nThreads:\t3\n");
    EXPECT_EQ(m.residentBytes, 2048u * 1024);
    EXPECT_EQ(m.anonBytes, 1024u * 1024);
    EXPECT_EQ(platform::ParseStatmDataBytes("100 50 10 5 0 30 0\n", 4096), 30u * 4096);
    EXPECT_EQ(platform::ParseStatmDataBytes("garbage", 4096), 0u);
    auto live = platform::ReadProcessMemory();
    EXPECT_GT(live.residentBytes, 0u);
    EXPECT_GT(live.anonBytes, 0u);
    EXPECT_GT(live.dataBytes, 0u);
    // A sanitizer's runtime starts a helper thread with the process's first
    // thread: let that happen before counting.
    std::thread([] {}).join();
    int before = platform::CountThreads();
    std::promise<void> counted;
    // The thread waits on the future, so it is alive while CountThreads runs; set_value then lets
    // it end before join.
    std::thread t([done = counted.get_future()] { done.wait(); });  // alive until counted
    EXPECT_EQ(platform::CountThreads(), before + 1);
    counted.set_value();
    t.join();
}

// The drawn overlays, read back: the bar is int(ro x 95) pixels wide and the
// block's box reaches the screen's right side.
struct DrawnOverlays : ::testing::Test {
    // The drawing functions use the loaded fonts, and the block test reads Regular14's line
    // height.
    static void SetUpTestSuite() {
        ASSERT_TRUE(assets::InitFonts());
        assets::LoadAssets();
    }
};

TEST_F(DrawnOverlays, BarWidthFollowsTheOnePercentLow) {
    auto s = platform::Image::Create(400, 300);
    ASSERT_TRUE(s);
    s->Fill({0, 0, 0, 255});
    DrawFpsBox(*s, {60, 16, 30, true});  // ro = 0.5: 47 pixels, amber
    // The box sits at fixed offsets from the bottom-right corner; with a 47-pixel bar, column 45
    // from x0 is inside it and column 49 is past its end.
    const int x0 = 400 - 107, y = 300 - 11;
    auto px = s->At(x0 + 45, y);
    EXPECT_GT(px.r, 150);
    EXPECT_GT(px.g, 120);
    auto past = s->At(x0 + 49, y);
    EXPECT_LT(past.r, 100) << "beyond the bar only the dark box";
}

TEST_F(DrawnOverlays, MetricsBlockDrawsItsBox) {
    auto s = platform::Image::Create(800, 600);
    ASSERT_TRUE(s);
    s->Fill({255, 255, 255, 255});
    MetricsFigures f;
    DrawMetricsBlock(*s, MetricsLines(f));
    // With n lines of height M, 5 pixels above n × M from the bottom is still inside the dark box;
    // column 780 lies within it, column 795 does not.
    const int M = assets::Regular14->Metrics().lineHeight;
    const int n = int(MetricsLines(f).size());
    EXPECT_LT(s->At(780, 600 - n * M - 5).r, 200) << "inside the box, up to its top line";
    EXPECT_EQ(s->At(795, 600 - n * M - 5).r, 255) << "right of it";
    EXPECT_EQ(s->At(5, 5).r, 255) << "far from it";
}

}  // namespace
}  // namespace qv::game

#pragma once
// The frame-rate box and the developer metrics block in the bottom-right
// corner, and the figures they are computed from.
#include <string>
#include <vector>

#include "platform/image.h"

namespace qv::game {

struct FrameMetrics;

// The newest frame time, 0 without samples.
double recentFrameMs(const FrameMetrics& m);
// The p-quantile (0..1) of the stored frame times, interpolated; 0 without samples.
double percentileMs(const FrameMetrics& m, double p);
// 1000 / the 99th percentile frame time, 0 when that is not positive.
double onePercentLowFPS(const FrameMetrics& m);

// The colour of a ratio (0..1) of a figure to its reference: red below 0.5,
// amber below 0.85, green from there.
platform::Color RatioColor(double r);

struct FpsBoxFigures {
    double fps = 0;          // measured by the run loop
    double frameMs = 0;      // the newest sample
    double onePercentLow = 0;
    bool vsync = false;
};
// What the box shows: the texts and the three ratios behind its colours
// (rate against the reference, frame time, one-percent low).
struct FpsBoxView {
    std::string rate, frameMs;
    double rf = 0, rt = 0, ro = 0;
};
FpsBoxView ComputeFpsBox(const FpsBoxFigures& f);
void DrawFpsBox(platform::Image& screen, const FpsBoxFigures& f);

struct MetricsFigures {
    double fps = 0, tps = 0;
    int audioBufferSize = 0;
    // The output's measured latency (negative: it cannot tell, and the
    // AudioBufferSize setting stands in), its name and its underflows.
    double audioLatencyMs = -1;
    std::string audioOutput;
    unsigned long long audioUnderflows = 0;
    int width = 0, height = 0;
    bool vsync = false;
    double allocMB = 0, sysMB = 0, heapMB = 0;
    int threads = 1;
    long long latencyCorrection = 0;
    long long notesRemaining = 0;
    long long hitEffects = 0, sliders = 0;
    bool hasTimingOffset = false;
    long long lastTimingOffset = 0;
    long long combo = 0, score = 0;
};
// The twenty lines of the block, top to bottom.
std::vector<std::string> MetricsLines(const MetricsFigures& f);
void DrawMetricsBlock(platform::Image& screen, const std::vector<std::string>& lines);

}  // namespace qv::game

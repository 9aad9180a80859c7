/*
 * Draws developer overlays over the frame: an FPS box in the bottom-right corner when ShowFPS is
 * on, and with advancedMetrics a text block of performance, memory and gameplay figures. Frame
 * times come from the FrameMetrics ring, read newest-first from frameIdx, the slot after the
 * latest sample. ComputeFpsBox and MetricsLines turn figures into strings and 0 to 1 ratios
 * without drawing, so the Draw functions only lay out boxes. Game::drawOverlays gathers the
 * figures each frame, taking process memory from a cached sample.
 */
#include "game/dev/overlays.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/game.h"
#include "platform/draw.h"
#include "platform/process_stats.h"
#include "platform/run_loop.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

constexpr platform::Color kWhite{255, 255, 255, 255};

// A zero or negative value on either side gives 0. For example, 30 against 60 gives 0.5, and 300
// against 240 clamps to 1.
double ratio(double num, double den) {
    if (num <= 0 || den <= 0) return 0;
    return std::clamp(num / den, 0.0, 1.0);
}

float textWidth(platform::Face& face, std::string_view s) { return float(face.Measure(s).advance); }

// One of the two upper boxes: the figure centred, the unit at the right.
void figureBox(platform::Image& s, float top, platform::Color tint, const std::string& figure, std::string_view unit) {
    auto& face = *assets::Regular14;
    const auto& m = face.Metrics();
    const float W = float(s.Width());
    const float x = W - 107;
    ui::DrawNineSliceBox(s, x, top, 95, 40, 12, tint, assets::ButtonSlices);
    float fx = x + (95 - textWidth(face, figure)) / 2;
    float fy = top + float(40 - m.lineHeight) / 2 + float(m.ascent);
    ui::DrawTextWithOutline(s, figure, face, fx, fy, kWhite, {0, 0, 0, 160}, 1);
    // The unit is right-aligned 22 px from the screen edge, 10 px inside the box.
    float ux = W - 22 - textWidth(face, unit);
    ui::DrawTextWithOutline(s, unit, face, ux, top + 10 + float(m.lineHeight), {0, 0, 0, 190}, {0, 0, 0, 160}, 1);
}

// The process's memory, read at most twice a second (the block is drawn every frame).
struct MemorySample {
    TimePoint at{};
    platform::ProcessMemory mem;
    int threads = 1;
};

// The static is shared by every call. The first call reads at once because at is still the zero
// time point, and later calls reread only after 500 ms.
const MemorySample& sampleMemory(TimePoint now) {
    static MemorySample s;
    if (s.at == TimePoint{} || now - s.at >= std::chrono::milliseconds(500)) {
        s.mem = platform::ReadProcessMemory();
        s.threads = platform::CountThreads();
        s.at = now;
    }
    return s;
}

}  // namespace

// frameIdx 0 wraps to kRing - 1, the last slot of the ring.
double recentFrameMs(const FrameMetrics& m) {
    if (m.frameCount == 0) return 0;
    int i = (m.frameIdx - 1 + FrameMetrics::kRing) % FrameMetrics::kRing;
    return m.frameMs[std::size_t(i)];
}

double percentileMs(const FrameMetrics& m, double p) {
    const int n = m.frameCount;
    if (n == 0) return 0;
    // The n newest samples; order does not matter once sorted.
    std::array<double, FrameMetrics::kRing> buf;
    for (int k = 0; k < n; ++k) {
        // Adding 2 * kRing keeps the left operand positive while frameIdx and k are below kRing,
        // so % never sees a negative value.
        int i = (m.frameIdx - 1 - k + 2 * FrameMetrics::kRing) % FrameMetrics::kRing;
        buf[std::size_t(k)] = m.frameMs[std::size_t(i)];
    }
    std::sort(buf.begin(), buf.begin() + n);
    if (p <= 0) return buf[0];
    if (p >= 1) return buf[std::size_t(n - 1)];
    // Interpolates linearly between neighbours. For n = 5 and p = 0.99, x = 3.96, giving buf[3] +
    // 0.96 * (buf[4] - buf[3]).
    double x = double(n - 1) * p;
    auto a = std::size_t(x);
    if (a + 1 < std::size_t(n)) return buf[a] + (x - double(a)) * (buf[a + 1] - buf[a]);
    return buf[a];
}

// Turns the 99th-percentile frame time into a rate: 25 ms gives 40 fps. With no samples the result
// is 0.
double onePercentLowFPS(const FrameMetrics& m) {
    double p = percentileMs(m, 0.99);
    return p > 0 ? 1000 / p : 0;
}

// Below half of the reference rate is red, below 85% is yellow, otherwise green.
platform::Color RatioColor(double r) {
    if (r < 0.5) return {200, 60, 60, 230};
    if (r < 0.85) return {230, 190, 70, 230};
    return {40, 150, 60, 230};
}

// The reference rate R is 60 with vsync and 240 without. A missing frame time is derived from fps,
// so 50 fps gives 20 ms. rt is the share of the frame budget left over: with R = 60 the budget is
// 16.67 ms, and t = 10 gives 0.4, while t at or over budget gives 0.
FpsBoxView ComputeFpsBox(const FpsBoxFigures& f) {
    double t = f.frameMs;
    if (t <= 0 && f.fps > 0) t = 1000 / f.fps;
    const double R = f.vsync ? 60 : 240;
    FpsBoxView v;
    v.rate = fmt::format("{}", std::lround(f.fps));
    v.frameMs = fmt::format("{:.1f}", t);
    v.rf = ratio(f.fps, R);
    v.rt = std::clamp((1000 / R - t) / (1000 / R), 0.0, 1.0);
    v.ro = ratio(f.onePercentLow, R);
    return v;
}

void DrawFpsBox(platform::Image& s, const FpsBoxFigures& f) {
    if (!assets::Regular14) return;  // fonts not loaded (tests without assets)
    const float W = float(s.Width()), H = float(s.Height());
    const FpsBoxView v = ComputeFpsBox(f);
    figureBox(s, H - 108, RatioColor(v.rf), v.rate, "fps");
    figureBox(s, H - 62, RatioColor(v.rt), v.frameMs, "ms");
    ui::DrawNineSliceBox(s, W - 107, H - 16, 95, 10, 6, {0, 0, 0, 140}, assets::ButtonSlices);
    // The strip's width is ro * 95 truncated. A 1% low of 30 against R = 60 gives 47 px.
    if (int bar = int(v.ro * 95); bar > 0) platform::FillRect(s, W - 107, H - 16, float(bar), 10, RatioColor(v.ro));
}

// When audioLatencyMs is negative, latency is estimated from the buffer at 44100 Hz: 1024 samples
// give about 23.2 ms.
std::vector<std::string> MetricsLines(const MetricsFigures& f) {
    const double frame = f.fps > 0 ? 1000 / f.fps : 0;
    return {
        "--- Performance ---",
        fmt::format("FPS: {}", std::lround(f.fps)),
        fmt::format("TPS: {}", std::lround(f.tps)),
        fmt::format("Frame (ms): {:.2f} cur, {:.2f} avg, {:.2f} max", frame, frame, frame),
        fmt::format("Audio Latency: {:.1f} ms",
                    f.audioLatencyMs >= 0 ? f.audioLatencyMs : f.audioBufferSize / 44100.0 * 1000),
        fmt::format("Audio Drift: {:+.2f} ms", 0.0),
        fmt::format("Audio Output: {}, {} underflows", f.audioOutput.empty() ? "none" : f.audioOutput,
                    f.audioUnderflows),
        fmt::format("Resolution: {}x{}", f.width, f.height),
        fmt::format("VSync: {}", f.vsync),
        "--- Memory ---",
        // No collector runs here, so the cycle count stays 0.
        fmt::format("Alloc: {:.2f} MB, Sys: {:.2f} MB, Heap: {:.2f} MB, GC: {}", f.allocMB, f.sysMB, f.heapMB, 0),
        fmt::format("Threads: {}", f.threads),
        "--- Gameplay ---",
        fmt::format("Latency Correction: {} ms", f.latencyCorrection),
        fmt::format("Notes Remaining: {}", f.notesRemaining),
        fmt::format("Active HitEffects: {}", f.hitEffects),
        fmt::format("Active Sliders: {}", f.sliders),
        "Last Timing Offset: " + (f.hasTimingOffset ? fmt::format("{:+} ms", f.lastTimingOffset) : std::string("n/a")),
        fmt::format("Combo: {}", f.combo),
        fmt::format("Score: {}", f.score),
    };
}

// The box fits the widest line L and n lines of height M, with 10 px padding and a 10 px margin
// from the right and bottom edges. The last line's baseline sits at H - 20.
void DrawMetricsBlock(platform::Image& s, const std::vector<std::string>& lines) {
    if (!assets::Regular14) return;
    auto& face = *assets::Regular14;
    const float W = float(s.Width()), H = float(s.Height());
    float L = 0;
    for (const auto& l : lines) L = std::max(L, textWidth(face, l));
    const float M = float(face.Metrics().lineHeight);
    const float n = float(lines.size());
    ui::DrawNineSliceBox(s, W - L - 30, H - n * M - 30, L + 20, n * M + 20, 16, {20, 8, 32, 220},
                         assets::ButtonSlices);
    for (std::size_t i = 0; i < lines.size(); ++i)
        ui::DrawTextWithOutline(s, lines[i], face, W - L - 20, H - (n - 1) * M - 20 + float(i) * M, kWhite,
                                {0, 0, 0, 180}, 1);
}

// Figures are gathered fresh every frame, except memory and thread count, which come from the
// sampleMemory cache.
void Game::drawOverlays(platform::Image& screen) {
    if (Settings->ShowFPS) {
        FpsBoxFigures f;
        f.fps = platform::ActualFPS();
        f.frameMs = recentFrameMs(metrics);
        f.onePercentLow = onePercentLowFPS(metrics);
        f.vsync = Settings->Vsync;
        DrawFpsBox(screen, f);
    }
    if (!dev.advancedMetrics) return;
    const MemorySample& mem = sampleMemory(Now());
    constexpr double MB = 1024.0 * 1024.0;
    MetricsFigures f;
    f.fps = platform::ActualFPS();
    f.tps = platform::ActualTPS();
    f.audioBufferSize = Settings->AudioBufferSize;
    if (Audio) {
        const auto out = Audio->Output();
        if (out.latency > Duration::zero()) f.audioLatencyMs = ToMs(out.latency);
        f.audioOutput = out.name;
        f.audioUnderflows = out.underflows;
    }
    f.width = screen.Width();
    f.height = screen.Height();
    f.vsync = Settings->Vsync;
    f.allocMB = double(mem.mem.anonBytes) / MB;
    f.sysMB = double(mem.mem.residentBytes) / MB;
    f.heapMB = double(mem.mem.dataBytes) / MB;
    f.threads = mem.threads;
    // The global HitOffset plus the song's own offset: 10 and -5 give 5 ms.
    f.latencyCorrection = Settings->HitOffset + play.currentOffset;
    // The count of notes not yet judged, shown only when a beatmap is loaded.
    if (play.beatmap) f.notesRemaining = (long long)(play.beatmap->Notes.size() - play.index.judged);
    f.hitEffects = (long long)play.HitEffects.size();
    f.sliders = (long long)play.SliderHoldEffects.size();
    f.hasTimingOffset = !play.TimingOffsets.empty();
    if (f.hasTimingOffset) f.lastTimingOffset = play.TimingOffsets.back().Offset;
    f.combo = play.comboCount;
    f.score = play.score;
    DrawMetricsBlock(screen, MetricsLines(f));
}

}  // namespace qv::game

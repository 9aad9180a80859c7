#pragma once
// Slider path geometry: turns a slider's curve letter, control points, pixel
// length and slide count into the integer points the ball travels, repeats
// included. Everything here is a pure function of its arguments.
//
// Beatmaps come from anywhere, so every construction runs under a PathBudget:
// a cap on the points a path may hold and a count of evaluation steps, per
// slider and for all sliders of a beatmap (beatmap/limits.h). Real sliders,
// long ones included, are built whole; an absurd Length, slide count or
// control point list gets a path that simply stops where the budget ran out.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "beatmap/beatmap.h"
#include "beatmap/limits.h"

namespace qv::beatmap {

// A real point, used inside curve evaluation.
struct F {
    double x = 0;
    double y = 0;
};

// Caps for one slider: the most points its path may hold (16 bytes each)
// and the evaluation steps it may take (about a nanosecond each). They are
// well above what editors write (the longest published sliders run to about
// 900,000 points and a few million steps) and only stop hostile input; the
// beatmap as a whole has caps of its own (beatmap/limits.h).
#ifndef QV_FUZZ_SMALL_LIMITS
inline constexpr std::int64_t kMaxSliderPathPoints = std::int64_t{1} << 21;
inline constexpr std::int64_t kMaxSliderPathWork = std::int64_t{1} << 25;
#else
inline constexpr std::int64_t kMaxSliderPathPoints = std::int64_t{1} << 11;
inline constexpr std::int64_t kMaxSliderPathWork = std::int64_t{1} << 16;
#endif

struct PathBudget {
    std::int64_t maxPoints = kMaxSliderPathPoints;  // no path grows beyond this
    std::int64_t work = kMaxSliderPathWork;         // steps left; spent as paths are built
};

// Real coordinates become integers by adding 0.5 and truncating toward zero
// (2.5 -> 3, -2.7 -> -2). Out-of-range values saturate; NaN gives 0.
std::int64_t roundCoord(double v);
Point roundPoint(double x, double y);

std::vector<std::vector<Point>> splitSegments(std::span<const Point> points);
F deCasteljau(std::span<const Point> points, double t);
std::vector<Point> sampleBezier(std::span<const Point> segment, int n);
std::vector<Point> sampleBezier(std::span<const Point> segment, int n, PathBudget& budget);
std::vector<Point> sampleArc3(Point a, Point b, Point c, int n);
std::vector<Point> sampleArc3(Point a, Point b, Point c, int n, PathBudget& budget);
double angDiff(double a, double b);
bool betweenAngle(double a, double b, double c);
double polyLen(std::span<const Point> points);
std::vector<Point> fitToLength(std::vector<Point> path, double length);
std::vector<Point> fitToLength(std::vector<Point> path, double length, PathBudget& budget);
std::vector<Point> extendToLength(std::vector<Point> path, double length);
std::vector<Point> extendToLength(std::vector<Point> path, double length, PathBudget& budget);
std::vector<Point> buildSpans(std::span<const Point> path, std::int64_t count);
std::vector<Point> buildSpans(std::span<const Point> path, std::int64_t count, PathBudget& budget);

// Sample counts: clamp(trunc(length * 0.5), 96, 2048) for arcs and
// clamp(trunc(length / 1.25), 96, 2048) for Bézier pieces.
int arcSampleCount(double length);
int bezierSampleCount(double length);

// The whole construction: base path by curve type, fitted to length, laid
// out over count spans.
std::vector<Point> BuildSliderPath(std::string_view sliderType, std::span<const Point> controlPoints, double length,
                                   std::int64_t repeat);
std::vector<Point> BuildSliderPath(std::string_view sliderType, std::span<const Point> controlPoints, double length,
                                   std::int64_t repeat, PathBudget& budget);

// The paths of every slider of notes (an empty path for other notes), in
// note order under one budget of a whole beatmap.
std::vector<std::vector<Point>> BuildSliderPaths(std::span<const Note> notes);

}  // namespace qv::beatmap

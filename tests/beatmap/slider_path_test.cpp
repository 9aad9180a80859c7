// Slider path geometry: segments, curve sampling, length fitting, spans and
// the bounds that keep hostile sliders cheap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "beatmap/slider_path.h"
#include "support/sanitizers.h"

namespace qv::beatmap {
namespace {

using Path = std::vector<Point>;

TEST(Rounding, AddHalfAndTruncateTowardZero) {
    struct {
        double in;
        std::int64_t want;
    } cases[] = {
        {2.5, 3},   {2.49, 2}, {-2.7, -2}, {-2.5, -2}, {-0.6, 0}, {-3.6, -3},
        {std::nan(""), 0},
        {1e30, std::numeric_limits<std::int64_t>::max()},
        {-1e30, std::numeric_limits<std::int64_t>::min()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(roundCoord(c.in), c.want);
    }
}

TEST(SplitSegments, RepeatedPointsSplit) {
    const Point p0{0, 0}, p1{10, 0}, p2{20, 5}, p3{30, 0};
    EXPECT_TRUE(splitSegments(Path{p0}).empty());
    EXPECT_EQ(splitSegments(Path{p0, p1, p1, p2}), (std::vector<Path>{{p0, p1}, {p1, p2}}));
    // A repeat at the very end adds no one-point segment.
    EXPECT_EQ(splitSegments(Path{p0, p1, p2, p2}), (std::vector<Path>{{p0, p1, p2}}));
    // A repeat right at the start of a segment stays in it twice.
    EXPECT_EQ(splitSegments(Path{p0, p0, p1}), (std::vector<Path>{{p0, p0, p1}}));
    EXPECT_EQ(splitSegments(Path{p0, p1, p1, p2, p2, p3}), (std::vector<Path>{{p0, p1}, {p1, p2}, {p2, p3}}));
}

TEST(SampleBezier, CountsAndEndPoints) {
    const Path seg{{0, 0}, {100, 300}, {200, 0}};
    Path s = sampleBezier(seg, 96);
    ASSERT_EQ(s.size(), 97u);
    EXPECT_EQ(s.front(), seg.front());
    EXPECT_EQ(s.back(), seg.back());
    EXPECT_EQ(s[48], (Point{100, 150}));  // the middle of a symmetric quadratic
    // Two points are returned as they are, whatever n.
    EXPECT_EQ(sampleBezier(Path{{1, 2}, {3, 4}}, 500), (Path{{1, 2}, {3, 4}}));
}

TEST(SampleBezier, HighDegreeSegmentsMatchDeCasteljau) {
    // Long segments take the cheaper evaluation; it must draw the same curve.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 512);
    for (std::size_t k : {49, 120, 400}) {
        Path seg;
        for (std::size_t i = 0; i < k; ++i) seg.push_back({coord(rng), coord(rng)});
        const int n = 300;
        Path got = sampleBezier(seg, n);
        ASSERT_EQ(got.size(), std::size_t(n) + 1);
        int differ = 0;
        for (int i = 0; i <= n; ++i) {
            F f = deCasteljau(seg, double(i) / n);
            Point want = roundPoint(f.x, f.y);
            EXPECT_LE(std::abs(got[i].X - want.X), 1) << "k=" << k << " i=" << i;
            EXPECT_LE(std::abs(got[i].Y - want.Y), 1) << "k=" << k << " i=" << i;
            differ += !(got[i] == want);
        }
        EXPECT_LE(differ, 2) << "k=" << k;
    }
}

TEST(SampleArc3, FollowsTheCircleThroughTheMiddlePoint) {
    const Point a{300, 200}, c{100, 200};
    for (const Point b : {Point{200, 300}, Point{200, 100}}) {
        Path s = sampleArc3(a, b, c, 96);
        ASSERT_EQ(s.size(), 97u);
        EXPECT_EQ(s.front(), a);
        EXPECT_EQ(s.back(), c);
        EXPECT_EQ(s[48], b);  // halfway round passes the middle point
        for (const Point& p : s) EXPECT_NEAR(std::hypot(p.X - 200.0, p.Y - 200.0), 100, 0.75);
    }
    // Collinear: just the two ends.
    EXPECT_EQ(sampleArc3({0, 0}, {50, 0}, {100, 0}, 96), (Path{{0, 0}, {100, 0}}));
}

TEST(SampleArc3, LongWayRoundWhenTheMiddleIsNotOnTheShortArc) {
    // A and C a quarter apart, B on the far side: the sweep is three quarters.
    Path s = sampleArc3({300, 200}, {100, 200}, {200, 300}, 96);
    ASSERT_EQ(s.size(), 97u);
    EXPECT_EQ(s[64], (Point{100, 200}));
}

TEST(Angles, DiffAndBetween) {
    constexpr double pi = std::numbers::pi;
    EXPECT_DOUBLE_EQ(angDiff(0, pi / 2), pi / 2);
    EXPECT_DOUBLE_EQ(angDiff(0, pi), -pi);  // the range is [-pi, pi)
    EXPECT_NEAR(angDiff(3, -3), 2 * pi - 6, 1e-12);
    EXPECT_TRUE(betweenAngle(0, pi / 4, pi / 2));
    EXPECT_FALSE(betweenAngle(0, -pi / 4, pi / 2));
    EXPECT_TRUE(betweenAngle(0, -pi / 4, -pi / 2));
}

TEST(FitToLength, CutsExtendsOrKeeps) {
    const Path path{{0, 0}, {10, 0}, {10, 10}};
    EXPECT_EQ(fitToLength(path, 20), path);
    EXPECT_EQ(fitToLength(path, 15), (Path{{0, 0}, {10, 0}, {10, 5}}));
    EXPECT_EQ(fitToLength(path, 10), (Path{{0, 0}, {10, 0}}));
    EXPECT_EQ(fitToLength(path, 3.5), (Path{{0, 0}, {4, 0}}));
    // Extension in 2-pixel steps along the last direction, the last step short.
    EXPECT_EQ(fitToLength(path, 25), (Path{{0, 0}, {10, 0}, {10, 10}, {10, 12}, {10, 14}, {10, 15}}));
    EXPECT_EQ(fitToLength(Path{{5, 5}}, 100), (Path{{5, 5}}));
}

TEST(FitToLength, ZeroLengthCutKeepsThePoint) {
    // Length 0 meets the repeated head: no direction to cut along, the
    // point itself is kept and the cut ends there.
    EXPECT_EQ(fitToLength(Path{{7, 7}, {7, 7}, {20, 7}}, 0), (Path{{7, 7}, {7, 7}}));
    EXPECT_EQ(fitToLength(Path{{7, 7}, {20, 7}}, 0), (Path{{7, 7}, {7, 7}}));
    // An infinite negative length saturates instead of producing NaN.
    Path neg = fitToLength(Path{{0, 3}, {10, 3}}, -std::numeric_limits<double>::infinity());
    ASSERT_EQ(neg.size(), 2u);
    EXPECT_EQ(neg[1], (Point{std::numeric_limits<std::int64_t>::min(), 3}));
}

TEST(ExtendToLength, NotExtendedWhenTheLastTwoPointsCoincide) {
    EXPECT_EQ(extendToLength(Path{{0, 0}, {10, 0}, {10, 0}}, 50), (Path{{0, 0}, {10, 0}, {10, 0}}));
    Path diag = extendToLength(Path{{0, 0}, {3, 4}}, 9);
    EXPECT_EQ(diag, (Path{{0, 0}, {3, 4}, {4, 6}, {5, 8}}));
}

TEST(BuildSpans, BackAndForth) {
    const Point p0{0, 0}, p1{5, 0}, p2{9, 3};
    EXPECT_EQ(buildSpans(Path{p0, p1, p2}, 3), (Path{p0, p1, p2, p1, p0, p1, p2}));
    EXPECT_EQ(buildSpans(Path{p0, p1, p2}, 2), (Path{p0, p1, p2, p1, p0}));
    EXPECT_EQ(buildSpans(Path{p0, p1}, 0), (Path{p0, p1}));
    EXPECT_EQ(buildSpans(Path{p0, p1}, -4), (Path{p0, p1}));
    EXPECT_EQ(buildSpans(Path{p0, p1, p2}, 10).size(), 10u * 3 - 9);
}

struct SliderCase {
    const char* name;
    const char* type;
    Path cps;
    double length;
    std::int64_t repeat;
    Path want;
};

TEST(BuildSliderPath, ByCurveType) {
    const SliderCase cases[] = {
        {"linear with only the head", "L", {{5, 5}}, 100, 1, {}},
        {"linear drops repeated points", "L", {{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}}, 20, 1,
         {{0, 0}, {10, 0}, {10, 10}}},
        {"linear extended and reversed", "L", {{0, 0}, {4, 0}}, 8, 2, {{0, 0}, {4, 0}, {6, 0}, {8, 0}, {6, 0}, {4, 0}, {0, 0}}},
        {"collinear perfect circle is a straight segment", "P", {{0, 0}, {50, 0}, {100, 0}}, 104, 1,
         {{0, 0}, {100, 0}, {102, 0}, {104, 0}}},
        {"perfect circle with two points uses Bezier", "P", {{0, 0}, {30, 0}}, 30, 1, {{0, 0}, {30, 0}}},
        {"segments joined without doubling the anchor", "B", {{0, 0}, {10, 0}, {10, 0}, {10, 10}}, 20, 1,
         {{0, 0}, {10, 0}, {10, 10}}},
        {"unknown or long type reads as Bezier", "PB", {{0, 0}, {10, 0}, {10, 0}, {10, 10}}, 20, 1,
         {{0, 0}, {10, 0}, {10, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildSliderPath(c.type, c.cps, c.length, c.repeat), c.want);
    }
}

TEST(BuildSliderPath, PerfectCircleSamplesTheArc) {
    // Half circle of radius 100 has length ~314: n = 157 for the arc.
    Path p = BuildSliderPath("P", Path{{300, 200}, {200, 300}, {100, 200}}, 314.159, 1);
    ASSERT_GE(p.size(), 100u);
    EXPECT_LE(p.size(), 158u);
    EXPECT_EQ(p.front(), (Point{300, 200}));
    for (const Point& q : p) EXPECT_NEAR(std::hypot(q.X - 200.0, q.Y - 200.0), 100, 0.75);
    // Round the bottom, through the middle point.
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](const Point& q) { return q.Y == 300; }));
    // Four points in the one segment: Bezier, whose sample count is L/1.25.
    Path b = BuildSliderPath("P", Path{{0, 0}, {100, 100}, {200, 100}, {300, 0}}, 500, 1);
    EXPECT_EQ(b.front(), (Point{0, 0}));
}

template <class Fn>
double secondsOf(Fn&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The time bounds guard against unbounded work, not speed: each case spends
// at most one slider's caps (two million points, 2^25 steps), well under a
// second on an idle machine.
TEST(BuildSliderPath, HostileSlidersStayBounded) {
    const auto cap = static_cast<std::size_t>(kMaxSliderPathPoints);
    const double kBound = std::chrono::duration<double>(qv::testing::RunawayBound(std::chrono::seconds(6))).count();
    Path p;
    // Absurd length: the extension stops at the point cap.
    EXPECT_LT(secondsOf([&] { p = BuildSliderPath("L", Path{{0, 0}, {1, 0}}, 1e300, 1); }), kBound);
    EXPECT_EQ(p.size(), cap);
    // Infinite length, where adding a 2-pixel step would never show.
    p = BuildSliderPath("P", Path{{0, 0}, {5, 0}, {10, 0}}, std::numeric_limits<double>::infinity(), 1);
    EXPECT_EQ(p.size(), cap);
    // Huge slide counts.
    EXPECT_LT(secondsOf([&] { p = BuildSliderPath("B", Path{{0, 0}, {50, 80}, {100, 0}}, 100, 1'000'000'000'000'000'000); }), kBound);
    EXPECT_LE(p.size(), cap);
    p = BuildSliderPath("L", Path{{3, 3}, {3, 3}}, 100, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(p, (Path{{3, 3}}));
    // Ten thousand control points in one Bezier piece, at the largest sample count.
    Path many;
    for (int i = 0; i < 10000; ++i) many.push_back({i % 512, (i * 7) % 384});
    EXPECT_LT(secondsOf([&] { p = BuildSliderPath("B", many, 1e9, 3); }), kBound);
    EXPECT_FALSE(p.empty());
    EXPECT_LE(p.size(), cap);
    EXPECT_EQ(p.front(), many.front());
    // Thousands of three-point arcs, each sampled 2049 times.
    Path arcs{{0, 0}};
    for (int i = 0; i < 5000; ++i) {
        arcs.push_back({i % 500 + 1, 7});
        arcs.push_back({i % 500 + 2, 0});
        arcs.push_back(arcs.back());
    }
    EXPECT_LT(secondsOf([&] { p = BuildSliderPath("P", arcs, 1e9, 1); }), kBound);
    EXPECT_LE(p.size(), cap);
}

TEST(BuildSliderPath, BudgetIsSpentAndRespected) {
    PathBudget b{100, 1'000'000};
    Path p = BuildSliderPath("L", Path{{0, 0}, {1, 0}}, 1e6, 1, b);
    EXPECT_EQ(p.size(), 100u);
    EXPECT_LT(b.work, 1'000'000);
    PathBudget none{0, 1'000'000};
    EXPECT_TRUE(BuildSliderPath("B", Path{{0, 0}, {5, 5}, {10, 0}}, 100, 1, none).empty());
}

}  // namespace
}  // namespace qv::beatmap

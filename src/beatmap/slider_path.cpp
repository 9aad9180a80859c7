#include "beatmap/slider_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace qv::beatmap {
namespace {

constexpr double kPi = std::numbers::pi;

// Segments up to this many points are evaluated by de Casteljau's scheme
// (quadratic in the point count per sample). Longer ones use Bernstein
// weights grown outward from the most likely index, which costs about the
// square root of the point count and gives the same curve to far below a
// pixel.
constexpr std::size_t kCasteljauMaxPoints = 48;

bool exhausted(const PathBudget& b) { return b.work <= 0; }

inline std::int64_t roundFast(double v) {
    const double r = v + 0.5;
    if (r != r) return 0;  // NaN
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (r >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (r <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);  // the conversion truncates toward zero
}

inline Point roundP(double x, double y) { return {roundFast(x), roundFast(y)}; }

bool full(const std::vector<Point>& out, const PathBudget& b) {
    return static_cast<std::int64_t>(out.size()) >= b.maxPoints;
}

std::size_t reserveFor(std::int64_t want, const PathBudget& b) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(want, 0, std::max<std::int64_t>(b.maxPoints, 0)));
}

// a + (b - a) * f, without turning an axis that does not move into NaN when
// f is infinite.
double lerp(double a, double b, double f) { return a == b ? a : a + (b - a) * f; }

double dist(Point a, Point b) {
    double dx = double(b.X) - double(a.X);
    double dy = double(b.Y) - double(a.Y);
    return std::sqrt(dx * dx + dy * dy);
}

// De Casteljau on points already converted to reals. The unrolled cases do
// exactly the operations of the general loop, in the same order.
F casteljauSmall(const F* pts, std::size_t k, double t) {
    if (k == 3) {
        F a{pts[0].x + (pts[1].x - pts[0].x) * t, pts[0].y + (pts[1].y - pts[0].y) * t};
        F b{pts[1].x + (pts[2].x - pts[1].x) * t, pts[1].y + (pts[2].y - pts[1].y) * t};
        return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }
    if (k == 4) {
        F a{pts[0].x + (pts[1].x - pts[0].x) * t, pts[0].y + (pts[1].y - pts[0].y) * t};
        F b{pts[1].x + (pts[2].x - pts[1].x) * t, pts[1].y + (pts[2].y - pts[1].y) * t};
        F c{pts[2].x + (pts[3].x - pts[2].x) * t, pts[2].y + (pts[3].y - pts[2].y) * t};
        a = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        b = {b.x + (c.x - b.x) * t, b.y + (c.y - b.y) * t};
        return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }
    double qx[kCasteljauMaxPoints], qy[kCasteljauMaxPoints];  // no zeroing: every slot is written first
    for (std::size_t i = 0; i < k; ++i) qx[i] = pts[i].x, qy[i] = pts[i].y;
    for (std::size_t m = k - 1; m >= 1; --m) {
        for (std::size_t j = 0; j < m; ++j) {
            qx[j] += (qx[j + 1] - qx[j]) * t;
            qy[j] += (qy[j + 1] - qy[j]) * t;
        }
    }
    return {qx[0], qy[0]};
}

// Weighted mean of the points under the Bernstein weights of degree d at t.
// Weights are taken relative to the one at m = round(t*d) and grown outward
// by their ratios until they no longer matter, so nothing overflows or
// underflows whatever the degree.
F bernsteinLarge(std::span<const Point> pts, double t, std::int64_t& terms) {
    const std::size_t d = pts.size() - 1;
    if (t <= 0) return {double(pts[0].X), double(pts[0].Y)};
    if (t >= 1) return {double(pts[d].X), double(pts[d].Y)};
    constexpr double kNegligible = 1e-20;
    const double up = t / (1 - t);
    const double down = (1 - t) / t;
    std::size_t m = static_cast<std::size_t>(std::min<double>(std::llround(t * double(d)), double(d)));
    double sw = 1, sx = double(pts[m].X), sy = double(pts[m].Y);
    terms = 1;
    double w = 1;
    for (std::size_t i = m; i < d; ++i) {
        w *= double(d - i) / double(i + 1) * up;
        sw += w;
        sx += w * double(pts[i + 1].X);
        sy += w * double(pts[i + 1].Y);
        ++terms;
        if (w < kNegligible) break;
    }
    w = 1;
    for (std::size_t i = m; i > 0; --i) {
        w *= double(i) / double(d - i + 1) * down;
        sw += w;
        sx += w * double(pts[i - 1].X);
        sy += w * double(pts[i - 1].Y);
        ++terms;
        if (w < kNegligible) break;
    }
    return {sx / sw, sy / sw};
}

int sampleCount(double v) {
    if (!(v > 96)) return 96;  // also NaN
    if (v > 2048) return 2048;
    return static_cast<int>(v);
}

// Segments are runs of the control points: a point equal to the one before
// it ends the current run (once that has two points) and starts the next.
template <class Fn>
void forEachSegment(std::span<const Point> points, Fn&& fn) {
    if (points.size() < 2) return;
    std::size_t start = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i] == points[i - 1] && i - start > 1) {
            fn(points.subspan(start, i - start));
            start = i;
        }
    }
    if (points.size() - start > 1) fn(points.subspan(start));
}

// Appends p to a path under construction; the first point of a new segment
// is dropped when it repeats the path's last point.
struct Appender {
    std::vector<Point>& out;
    const PathBudget& budget;
    bool first = true;

    bool done() const { return full(out, budget) || exhausted(budget); }
    void add(Point p) {
        if (first) {
            first = false;
            if (!out.empty() && out.back() == p) return;
        }
        out.push_back(p);
    }
};

void appendBezier(Appender& app, std::span<const Point> segment, int n, PathBudget& budget) {
    if (segment.empty()) return;
    if (segment.size() == 2) {
        budget.work -= 2;
        for (const Point& p : segment)
            if (!full(app.out, budget)) app.add(p);
        return;
    }
    n = std::max(n, 1);
    const std::size_t k = segment.size();
    if (k <= kCasteljauMaxPoints) {
        std::array<F, kCasteljauMaxPoints> pts;
        for (std::size_t i = 0; i < k; ++i) pts[i] = {double(segment[i].X), double(segment[i].Y)};
        const std::int64_t cost = std::int64_t(k) * std::int64_t(k - 1) / 2 + 1;
        for (int i = 0; i <= n && !app.done(); ++i) {
            F f = casteljauSmall(pts.data(), k, double(i) / double(n));
            budget.work -= cost;
            app.add(roundP(f.x, f.y));
        }
        return;
    }
    for (int i = 0; i <= n && !app.done(); ++i) {
        std::int64_t terms = 0;
        F f = bernsteinLarge(segment, double(i) / double(n), terms);
        budget.work -= terms;
        app.add(roundP(f.x, f.y));
    }
}

void appendArc3(Appender& app, Point A, Point B, Point C, int n, PathBudget& budget) {
    const double ax = double(A.X), ay = double(A.Y);
    const double bx = double(B.X), by = double(B.Y);
    const double cx = double(C.X), cy = double(C.Y);
    const double d = 2 * ((ay - cy) * (ax - bx) - (ax - cx) * (ay - by));
    if (!(std::fabs(d) >= 1e-6)) {
        budget.work -= 2;
        if (!full(app.out, budget)) app.add(A);
        if (!full(app.out, budget)) app.add(C);
        return;
    }
    const double a = ax * ax + ay * ay;
    const double b = bx * bx + by * by;
    const double c = cx * cx + cy * cy;
    const double ox = ((ay - cy) * (a - b) - (ay - by) * (a - c)) / d;
    const double oy = ((a - c) * (ax - bx) - (a - b) * (ax - cx)) / d;
    const double r = std::sqrt((ax - ox) * (ax - ox) + (ay - oy) * (ay - oy));
    const double ta = std::atan2(ay - oy, ax - ox);
    const double tb = std::atan2(by - oy, bx - ox);
    const double tc = std::atan2(cy - oy, cx - ox);
    double sweep = angDiff(ta, tc);
    if (!betweenAngle(ta, tb, tc)) sweep = sweep > 0 ? sweep - 2 * kPi : sweep + 2 * kPi;

    n = std::max(n, 1);
    for (int i = 0; i <= n && !app.done(); ++i) {
        double th = ta + sweep * double(i) / double(n);
        app.add(roundP(ox + r * std::cos(th), oy + r * std::sin(th)));
        budget.work -= 4;
    }
}

// The cut of fitToLength, done in place: the path keeps its points up to
// the one where the length runs out, which is moved back onto the cut.
void cutToLength(std::vector<Point>& path, double length) {
    double remaining = length;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Point last = path[i - 1];
        const Point p = path[i];
        const double s = dist(last, p);
        if (remaining <= s) {
            // A zero-length step (p is the last point itself) has no
            // direction to cut along: the point is kept as it is.
            if (s > 0) {
                const double f = remaining / s;
                path[i] = roundP(lerp(double(last.X), double(p.X), f), lerp(double(last.Y), double(p.Y), f));
            }
            path.resize(i + 1);
            return;
        }
        remaining -= s;
    }
}

std::vector<Point> extendFrom(std::vector<Point> path, double acc, double length, PathBudget& budget) {
    const Point a = path[path.size() - 2];
    const Point b = path.back();
    double dx = double(b.X) - double(a.X);
    double dy = double(b.Y) - double(a.Y);
    if (dx == 0 && dy == 0) return path;
    const double norm = std::sqrt(dx * dx + dy * dy);
    dx /= norm;
    dy /= norm;
    // Bounded by the budget, not by the length: an absurd Length (or one so
    // large that adding 2 no longer changes it) stops at the point cap.
    while (acc < length && !full(path, budget) && !exhausted(budget)) {
        const double step = std::min(2.0, length - acc);
        const Point last = path.back();
        path.push_back(roundP(double(last.X) + dx * step, double(last.Y) + dy * step));
        acc += step;
        budget.work -= 1;
    }
    return path;
}

std::vector<Point> fitInPlace(std::vector<Point> path, double length, PathBudget& budget) {
    if (path.size() < 2) return path;
    budget.work -= static_cast<std::int64_t>(path.size());
    const double total = polyLen(path);
    if (length > total) return extendFrom(std::move(path), total, length, budget);
    if (length == total) return path;
    cutToLength(path, length);
    return path;
}

std::vector<Point> spans(std::vector<Point> path, std::int64_t count, PathBudget& budget) {
    if (count < 1) count = 1;
    // Zero or one point: every span removes and re-adds the same point.
    if (path.size() <= 1 || count == 1) return path;
    const std::int64_t k = static_cast<std::int64_t>(path.size());
    // count * k - (count - 1) without overflow, limited by the cap anyway.
    const std::int64_t want = count > budget.maxPoints ? budget.maxPoints : count * (k - 1) + 1;
    path.reserve(reserveFor(want, budget));
    for (std::int64_t i = 1; i < count; ++i) {
        // Each further span runs back over the first k points, skipping the
        // turning point it starts from.
        for (std::int64_t j = 1; j < k; ++j) {
            if (full(path, budget) || exhausted(budget)) return path;
            path.push_back((i % 2 == 0) ? path[std::size_t(j)] : path[std::size_t(k - 1 - j)]);
            budget.work -= 1;
        }
    }
    return path;
}

}  // namespace

std::int64_t roundCoord(double v) { return roundFast(v); }

Point roundPoint(double x, double y) { return roundP(x, y); }

int arcSampleCount(double length) { return sampleCount(length * 0.5); }
int bezierSampleCount(double length) { return sampleCount(length / 1.25); }

std::vector<std::vector<Point>> splitSegments(std::span<const Point> points) {
    std::vector<std::vector<Point>> out;
    forEachSegment(points, [&](std::span<const Point> seg) { out.emplace_back(seg.begin(), seg.end()); });
    return out;
}

F deCasteljau(std::span<const Point> points, double t) {
    std::vector<F> q(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) q[i] = {double(points[i].X), double(points[i].Y)};
    for (std::size_t k = q.size() - 1; k >= 1; --k) {
        for (std::size_t j = 0; j < k; ++j) {
            q[j].x += (q[j + 1].x - q[j].x) * t;
            q[j].y += (q[j + 1].y - q[j].y) * t;
        }
    }
    return q[0];
}

std::vector<Point> sampleBezier(std::span<const Point> segment, int n) {
    PathBudget b;
    return sampleBezier(segment, n, b);
}

std::vector<Point> sampleBezier(std::span<const Point> segment, int n, PathBudget& budget) {
    std::vector<Point> out;
    out.reserve(reserveFor(segment.size() == 2 ? 2 : std::int64_t{std::max(n, 1)} + 1, budget));
    Appender app{out, budget};
    appendBezier(app, segment, n, budget);
    return out;
}

double angDiff(double a, double b) {
    double d = std::fmod(b - a + kPi, 2 * kPi) - kPi;
    if (d < -kPi) d += 2 * kPi;
    return d;
}

bool betweenAngle(double a, double b, double c) {
    double d1 = angDiff(a, b);
    double d2 = angDiff(a, c);
    return (d1 >= 0 && d2 >= 0 && d1 <= d2) || (d1 <= 0 && d2 <= 0 && d1 >= d2);
}

std::vector<Point> sampleArc3(Point a, Point b, Point c, int n) {
    PathBudget bud;
    return sampleArc3(a, b, c, n, bud);
}

std::vector<Point> sampleArc3(Point A, Point B, Point C, int n, PathBudget& budget) {
    std::vector<Point> out;
    out.reserve(reserveFor(std::int64_t{std::max(n, 1)} + 1, budget));
    Appender app{out, budget};
    appendArc3(app, A, B, C, n, budget);
    return out;
}

double polyLen(std::span<const Point> points) {
    double sum = 0;
    for (std::size_t i = 1; i < points.size(); ++i) sum += dist(points[i - 1], points[i]);
    return sum;
}

std::vector<Point> fitToLength(std::vector<Point> path, double length) {
    PathBudget b;
    return fitToLength(std::move(path), length, b);
}

std::vector<Point> fitToLength(std::vector<Point> path, double length, PathBudget& budget) {
    return fitInPlace(std::move(path), length, budget);
}

std::vector<Point> extendToLength(std::vector<Point> path, double length) {
    PathBudget b;
    return extendToLength(std::move(path), length, b);
}

std::vector<Point> extendToLength(std::vector<Point> path, double length, PathBudget& budget) {
    if (path.size() < 2) return path;
    const double acc = polyLen(path);
    if (!(length > acc)) return path;
    return extendFrom(std::move(path), acc, length, budget);
}

std::vector<Point> buildSpans(std::span<const Point> path, std::int64_t count) {
    PathBudget b;
    return buildSpans(path, count, b);
}

std::vector<Point> buildSpans(std::span<const Point> path, std::int64_t count, PathBudget& budget) {
    std::vector<Point> copy;
    copy.reserve(std::min<std::size_t>(path.size(), reserveFor(std::int64_t(path.size()), budget)));
    for (const Point& p : path) {
        if (full(copy, budget)) break;
        copy.push_back(p);
    }
    return spans(std::move(copy), count, budget);
}

std::vector<Point> BuildSliderPath(std::string_view sliderType, std::span<const Point> controlPoints, double length,
                                   std::int64_t repeat) {
    PathBudget b;
    return BuildSliderPath(sliderType, controlPoints, length, repeat, b);
}

std::vector<Point> BuildSliderPath(std::string_view sliderType, std::span<const Point> controlPoints, double length,
                                   std::int64_t repeat, PathBudget& budget) {
    const char kind = sliderType.size() == 1 ? sliderType[0] : 'B';
    std::vector<Point> base;
    if (kind == 'L') {
        if (controlPoints.size() >= 2) {
            for (const Point& p : controlPoints) {
                if (full(base, budget)) break;
                if (base.empty() || !(p == base.back())) base.push_back(p);
            }
            budget.work -= static_cast<std::int64_t>(controlPoints.size());
        }
    } else {
        const int nBezier = bezierSampleCount(length);
        const int nArc = arcSampleCount(length);
        auto isArc = [&](std::span<const Point> seg) { return kind == 'P' && seg.size() == 3; };
        std::int64_t expect = 0;
        forEachSegment(controlPoints, [&](std::span<const Point> seg) {
            expect += seg.size() == 2 ? 2 : (isArc(seg) ? nArc : nBezier) + 1;
        });
        base.reserve(reserveFor(expect, budget));
        forEachSegment(controlPoints, [&](std::span<const Point> seg) {
            Appender app{base, budget};
            if (app.done()) return;
            if (isArc(seg)) {
                appendArc3(app, seg[0], seg[1], seg[2], nArc, budget);
            } else {
                appendBezier(app, seg, nBezier, budget);
            }
        });
    }
    base = fitInPlace(std::move(base), length, budget);
    return spans(std::move(base), repeat, budget);
}

std::vector<std::vector<Point>> BuildSliderPaths(std::span<const Note> notes) {
    std::vector<std::vector<Point>> out(notes.size());
    std::int64_t pointsLeft = kMaxBeatmapPathPoints;
    std::int64_t workLeft = kMaxBeatmapPathWork;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        if (!n.IsSlider) continue;
        PathBudget b{std::min(kMaxSliderPathPoints, pointsLeft), std::min(kMaxSliderPathWork, workLeft)};
        out[i] = BuildSliderPath(n.SliderType, n.ControlPoints, n.Length, n.Repeat, b);
        pointsLeft -= static_cast<std::int64_t>(out[i].size());
        workLeft -= std::min(kMaxSliderPathWork, workLeft) - b.work;
    }
    return out;
}

const std::vector<std::vector<Point>>& LazySliderPaths::Of(const std::vector<Note>& notes) const {
    std::lock_guard lock(mu_);
    if (!built_ || built_->size() != notes.size()) {
        built_ = std::make_shared<const std::vector<std::vector<Point>>>(BuildSliderPaths(notes));
    }
    return *built_;
}

}  // namespace qv::beatmap

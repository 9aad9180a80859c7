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

F casteljauSmall(std::span<const Point> pts, double t) {
    std::array<F, kCasteljauMaxPoints> q;
    std::size_t k = pts.size();
    for (std::size_t i = 0; i < k; ++i) q[i] = {double(pts[i].X), double(pts[i].Y)};
    for (std::size_t m = k - 1; m >= 1; --m) {
        for (std::size_t j = 0; j < m; ++j) {
            q[j].x += (q[j + 1].x - q[j].x) * t;
            q[j].y += (q[j + 1].y - q[j].y) * t;
        }
    }
    return q[0];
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

// Appends src to dst, dropping src's first point when it repeats dst's last.
void join(std::vector<Point>& dst, const std::vector<Point>& src, const PathBudget& b) {
    std::size_t i = 0;
    if (!dst.empty() && !src.empty() && src.front() == dst.back()) i = 1;
    for (; i < src.size() && !full(dst, b); ++i) dst.push_back(src[i]);
}

}  // namespace

std::int64_t roundCoord(double v) {
    if (std::isnan(v)) return 0;
    double r = std::trunc(v + 0.5);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (r >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (r < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

Point roundPoint(double x, double y) { return {roundCoord(x), roundCoord(y)}; }

int arcSampleCount(double length) { return sampleCount(length * 0.5); }
int bezierSampleCount(double length) { return sampleCount(length / 1.25); }

std::vector<std::vector<Point>> splitSegments(std::span<const Point> points) {
    std::vector<std::vector<Point>> out;
    if (points.size() < 2) return out;
    std::vector<Point> cur{points[0]};
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Point& p = points[i];
        if (p == cur.back() && cur.size() > 1) {
            out.push_back(std::move(cur));
            cur = {p};
        } else {
            cur.push_back(p);
        }
    }
    if (cur.size() > 1) out.push_back(std::move(cur));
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
    if (segment.empty()) return out;
    if (segment.size() == 2) {
        budget.work -= 2;
        out.assign(segment.begin(), segment.end());
        return out;
    }
    n = std::max(n, 1);
    out.reserve(reserveFor(std::int64_t{n} + 1, budget));
    const std::size_t k = segment.size();
    const bool small = k <= kCasteljauMaxPoints;
    const std::int64_t smallCost = std::int64_t(k) * std::int64_t(k - 1) / 2 + 1;
    for (int i = 0; i <= n; ++i) {
        if (full(out, budget) || exhausted(budget)) break;
        double t = double(i) / double(n);
        F f;
        if (small) {
            f = casteljauSmall(segment, t);
            budget.work -= smallCost;
        } else {
            std::int64_t terms = 0;
            f = bernsteinLarge(segment, t, terms);
            budget.work -= terms;
        }
        out.push_back(roundPoint(f.x, f.y));
    }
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
    const double ax = double(A.X), ay = double(A.Y);
    const double bx = double(B.X), by = double(B.Y);
    const double cx = double(C.X), cy = double(C.Y);
    const double d = 2 * ((ay - cy) * (ax - bx) - (ax - cx) * (ay - by));
    if (!(std::fabs(d) >= 1e-6)) {
        budget.work -= 2;
        return {A, C};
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
    std::vector<Point> out;
    out.reserve(reserveFor(std::int64_t{n} + 1, budget));
    for (int i = 0; i <= n; ++i) {
        if (full(out, budget) || exhausted(budget)) break;
        double th = ta + sweep * double(i) / double(n);
        out.push_back(roundPoint(ox + r * std::cos(th), oy + r * std::sin(th)));
        budget.work -= 4;
    }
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
    if (path.size() < 2) return path;
    budget.work -= static_cast<std::int64_t>(path.size());
    const double total = polyLen(path);
    if (length > total) return extendToLength(std::move(path), length, budget);
    if (length == total) return path;

    std::vector<Point> out{path[0]};
    double remaining = length;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Point last = out.back();
        const Point p = path[i];
        const double s = dist(last, p);
        if (remaining <= s) {
            // A zero-length step (p is the last point itself) has no
            // direction to cut along: the point is kept as it is.
            if (s > 0) {
                const double f = remaining / s;
                out.push_back(roundPoint(lerp(double(last.X), double(p.X), f), lerp(double(last.Y), double(p.Y), f)));
            } else {
                out.push_back(p);
            }
            break;
        }
        out.push_back(p);
        remaining -= s;
    }
    return out;
}

std::vector<Point> extendToLength(std::vector<Point> path, double length) {
    PathBudget b;
    return extendToLength(std::move(path), length, b);
}

std::vector<Point> extendToLength(std::vector<Point> path, double length, PathBudget& budget) {
    if (path.size() < 2) return path;
    double acc = polyLen(path);
    if (!(length > acc)) return path;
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
        path.push_back(roundPoint(double(last.X) + dx * step, double(last.Y) + dy * step));
        acc += step;
        budget.work -= 1;
    }
    return path;
}

std::vector<Point> buildSpans(std::span<const Point> path, std::int64_t count) {
    PathBudget b;
    return buildSpans(path, count, b);
}

std::vector<Point> buildSpans(std::span<const Point> path, std::int64_t count, PathBudget& budget) {
    if (count < 1) count = 1;
    // Zero or one point: every span removes and re-adds the same point.
    if (path.size() <= 1) return {path.begin(), path.end()};
    const std::int64_t k = static_cast<std::int64_t>(path.size());
    // count * k - (count - 1) without overflow, limited by the cap anyway.
    const std::int64_t want = count > budget.maxPoints ? budget.maxPoints : count * (k - 1) + 1;
    std::vector<Point> out;
    out.reserve(reserveFor(want, budget));
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) out.pop_back();
        for (std::int64_t j = 0; j < k; ++j) {
            if (full(out, budget) || exhausted(budget)) return out;
            out.push_back((i % 2 == 0) ? path[std::size_t(j)] : path[std::size_t(k - 1 - j)]);
            budget.work -= 1;
        }
    }
    return out;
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
        for (const auto& seg : splitSegments(controlPoints)) {
            if (full(base, budget) || exhausted(budget)) break;
            if (kind == 'P' && seg.size() == 3) {
                join(base, sampleArc3(seg[0], seg[1], seg[2], nArc, budget), budget);
            } else {
                join(base, sampleBezier(seg, nBezier, budget), budget);
            }
        }
    }
    base = fitToLength(std::move(base), length, budget);
    return buildSpans(base, repeat, budget);
}

}  // namespace qv::beatmap

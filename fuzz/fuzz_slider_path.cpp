// Slider geometry from arbitrary curve types, control points, lengths and
// slide counts (any bit pattern: NaN, infinities, extreme coordinates).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "beatmap/slider_path.h"

using namespace qv::beatmap;

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    template <class T>
    T take() {
        T v{};
        std::size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    static const char* kTypes[] = {"L", "P", "B", "C", "", "PB", "X", "l"};
    const std::uint8_t flags = r.take<std::uint8_t>();
    const char* type = kTypes[flags & 7];
    double length;
    if (flags & 8) length = r.take<double>();  // raw bits
    else length = double(r.take<std::int16_t>());
    std::int64_t repeat = (flags & 16) ? r.take<std::int64_t>() : std::int64_t(r.take<std::int8_t>());
    const bool wide = flags & 32;
    std::vector<Point> cps;
    while (r.n > 0) {
        if (wide) cps.push_back({r.take<std::int64_t>(), r.take<std::int64_t>()});
        else cps.push_back({r.take<std::int16_t>(), r.take<std::int16_t>()});
        // Repeated anchors are what split segments: make them likely.
        if (r.n > 0 && (r.take<std::uint8_t>() & 3) == 0) cps.push_back(cps.back());
    }
    const std::vector<Point> path = BuildSliderPath(type, cps, length, repeat);
    if (std::int64_t(path.size()) > kMaxSliderPathPoints) __builtin_trap();
    // (Not for 64-bit coordinates: circle centres of points 1e18 apart carry
    // no pixel precision.)
    if (!wide && cps.size() >= 2 && !path.empty() && !(length < 0) && length == length) {
        // The path starts at the head: as written (lines, straight arcs) or
        // through the rounding rule (sampled curves: -3 becomes -2).
        const Point head = cps.front();
        const Point rounded = roundPoint(double(head.X), double(head.Y));
        if (!(path.front() == head) && !(path.front() == rounded)) __builtin_trap();
    }
    (void)splitSegments(cps);
    (void)buildSpans(cps, repeat);
    (void)fitToLength(cps, length);
    return 0;
}

#pragma once
// What the tests must know about a sanitizer build (-DQV_ASAN / -DQV_TSAN,
// which add -fsanitize=address,undefined or -fsanitize=thread to every
// target), and the one factor by which wall-clock limits in tests grow.
#include <chrono>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#define QV_TESTING_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TESTING_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_TESTING_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TESTING_ASAN 1
#endif
#endif

namespace qv::testing {

#if defined(QV_TESTING_TSAN)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(QV_TESTING_ASAN)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// How many times slower a sanitizer runs the same code, at worst.
inline constexpr double kSanitizerSlowdown = (kThreadSanitizer || kAddressSanitizer) ? 10 : 1;

// The factor for every wall-clock limit of the tests: kSanitizerSlowdown,
// times QV_TEST_TIME_SCALE when that is set to a number above 1 (a slow or
// busy machine: QV_TEST_TIME_SCALE=3 ctest ...). Smaller values are ignored,
// so no limit is ever tighter than written.
inline double TimeScaleFor(const char* env) {
    double scale = kSanitizerSlowdown;
    if (env) {
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end != env && *end == '\0' && v > 1 && v < 1e6) scale *= v;
    }
    return scale;
}
inline double TimeScale() {
    static const double scale = TimeScaleFor(std::getenv("QV_TEST_TIME_SCALE"));
    return scale;
}

// d times TimeScale().
template <class Rep, class Period>
std::chrono::nanoseconds Scaled(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, Period>(d) *
                                                                TimeScale());
}

// A wall-clock bound that catches runaway work (a loop gone quadratic, a
// hang), not a speed target: widened for the sanitizers and busy machines.
template <class Rep, class Period>
std::chrono::nanoseconds RunawayBound(std::chrono::duration<Rep, Period> d) {
    return Scaled(d);
}

// How long to wait for something that comes within moments on an idle
// machine before calling it lost: only a fault ever waits this out.
template <class Rep, class Period>
std::chrono::nanoseconds Patience(std::chrono::duration<Rep, Period> d) {
    return Scaled(d);
}

}  // namespace qv::testing

#pragma once
// What the tests must know about a sanitizer build (-DQV_ASAN / -DQV_TSAN).
#include <chrono>

namespace qv::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 10;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// A wall-clock bound that catches runaway work (a loop gone quadratic, a
// hang), widened for the sanitizers, which run the same code several times
// slower.
template <class Rep, class Period>
constexpr auto RunawayBound(std::chrono::duration<Rep, Period> d) {
    return d * kSanitizerSlowdown;
}

}  // namespace qv::testing

#pragma once
// Bounds that keep one hostile beatmap from costing unbounded memory or
// time. Real beatmaps stay far below every one of them.
#include <cstdint>

namespace qv::beatmap {

#ifndef QV_FUZZ_SMALL_LIMITS
// Slider paths of one beatmap together: points kept (16 bytes each) and
// evaluation steps. Published maps have single sliders of close to a million
// points and are read uncut. Once the map's budget is spent, the sliders
// after it (in time order) are cut where it ran out, or get an empty path.
inline constexpr std::int64_t kMaxBeatmapPathPoints = std::int64_t{1} << 23;
inline constexpr std::int64_t kMaxBeatmapPathWork = std::int64_t{1} << 28;

// Edge hitsounds and edge sample sets per slider and per beatmap.
inline constexpr std::int64_t kMaxSliderEdges = std::int64_t{1} << 14;
inline constexpr std::int64_t kMaxBeatmapEdges = std::int64_t{1} << 20;
#else
// Fuzzing builds run the same logic with small numbers, so that inputs
// reach the limits quickly and stay fast.
inline constexpr std::int64_t kMaxBeatmapPathPoints = std::int64_t{1} << 14;
inline constexpr std::int64_t kMaxBeatmapPathWork = std::int64_t{1} << 18;
inline constexpr std::int64_t kMaxSliderEdges = std::int64_t{1} << 6;
inline constexpr std::int64_t kMaxBeatmapEdges = std::int64_t{1} << 10;
#endif

}  // namespace qv::beatmap

#pragma once
// The generated beatmap the play benchmarks share: about 7 notes a second, a
// fifth of them sliders, a kiai section every other hundred notes, a break
// every 400. The same seed gives the same map, so figures compare across runs.
#include <cstdint>
#include <random>

#include "beatmap/beatmap.h"

namespace qv::benchsupport {

inline beatmap::Beatmap GeneratedPlayMap(int notes) {
    std::mt19937 rng(42);
    beatmap::Beatmap bm;
    bm.Difficulty = {5, 4, 8, 9, 1.4, 1};
    bm.Colors = {{255, 102, 170, 255}, {102, 204, 255, 255}, {255, 221, 85, 255}, {140, 255, 140, 255}};
    bm.Timing.push_back({0, 400, 150, false, 2, 0, 60, false});
    std::int64_t t = 1000;
    for (int i = 0; i < notes; ++i) {
        t += 100 + std::int64_t(rng() % 80);
        if (i % 400 == 399) {
            bm.Breaks.push_back({t, t + 5000});
            t += 5500;
        }
        if (i % 100 == 0) bm.Timing.push_back({t, -100, -600, (i / 100) % 2 == 1, 2, 0, 60, true});
        beatmap::Note n;
        n.Time = t;
        n.X = std::int64_t(rng() % 512);
        n.ComboIndex = i / 5;
        if (rng() % 5 == 0) {
            n.IsSlider = true;
            n.Length = 100 + double(rng() % 300);
            n.Repeat = 1 + std::int64_t(rng() % 2);
            t += std::int64_t(n.Length / 1.4 * double(n.Repeat));
        }
        bm.Notes.push_back(n);
    }
    return bm;
}

}  // namespace qv::benchsupport

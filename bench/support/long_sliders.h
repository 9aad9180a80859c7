#pragma once
// A long beatmap the benchmarks share: 6,500 objects, every other one a
// Bezier slider of 8 to 16 control points and 300 to 1,500 pixels, with edge
// sounds and sample sets. The same seed gives the same text every run.
#include <random>
#include <string>

namespace qv::benchsupport {

inline std::string LongSlidersHeader() {
    return "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nMode: 0\n\n[Metadata]\nTitle:Long\n"
           "Version:Sliders\n\n[Difficulty]\nHPDrainRate:5\nCircleSize:4\nOverallDifficulty:8\nApproachRate:9\n"
           "SliderMultiplier:1.8\nSliderTickRate:1\n\n[TimingPoints]\n1000,400,4,2,1,60,1,0\n\n[HitObjects]\n";
}

inline const std::string& LongSlidersOsu() {
    static const std::string d = [] {
        std::mt19937 rng(777);
        auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::string s = LongSlidersHeader();
        int t = 1000;
        for (int i = 0; i < 6500; ++i) {
            t += r(100, 400);
            s += std::to_string(r(0, 512)) + "," + std::to_string(r(0, 384)) + "," + std::to_string(t);
            if (i % 2 == 0) {
                s += ",1,0,0:0:0:0:\n";
                continue;
            }
            s += ",2,2,B";
            for (int k = r(8, 16); k > 0; --k) s += "|" + std::to_string(r(0, 512)) + ":" + std::to_string(r(0, 384));
            const int slides = r(1, 2);
            s += "," + std::to_string(slides) + "," + std::to_string(r(300, 1500)) + ".25,2";
            for (int k = 0; k < slides; ++k) s += "|0";
            s += ",0:0";
            for (int k = 0; k < slides; ++k) s += "|0:0";
            s += ",0:0:0:0:\n";
        }
        return s;
    }();
    return d;
}

}  // namespace qv::benchsupport

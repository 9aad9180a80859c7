// The demo set's three difficulties. Notes are placed in half beats on the
// song's grid: easy and normal use whole beats only, hard adds the eighths
// the hi-hats play. A slider is a straight vertical path of 350 px slid one,
// two or four times; with a slider multiplier of 1.4 and a velocity of 5x
// that is 250 ms per slide, so its end lands on the grid too.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "demo.h"

namespace qv::assetgen::demo {
namespace {

constexpr int kHalfMs = kBeatMs / 2;
constexpr int kSliderLength = 350;  // px; 250 ms per slide

struct Step {
    int half;        // start, in half beats from the bar's downbeat
    int slides = 0;  // 0: a circle; else a slider of this many 250 ms slides
};
using Bar = std::vector<Step>;

struct Level {
    std::string name;  // "Easy"
    double hp, cs, od, ar;
    int swing;         // how far the notes wander from the lane's middle, px
    Bar verseA, verseB, chorusA, chorusB;
};

const Level kLevels[] = {
    {"Easy", 3, 3, 3, 4, 64,
     {{0}, {4}},
     {{0}, {4, 2}},
     {{0}, {2}, {4, 2}},
     {{0, 4}, {6}}},
    {"Normal", 4, 4, 5, 6, 110,
     {{0}, {2}, {4}, {6}},
     {{0}, {2}, {4, 2}},
     {{0}, {2}, {4}, {6}},
     {{0, 2}, {4}, {6}}},
    {"Hard", 5, 4.5, 7, 8, 150,
     {{0}, {2}, {4}, {5}, {6}},
     {{0}, {2}, {4, 1}, {6}, {7}},
     {{0}, {1}, {2}, {4}, {5}, {6}},
     {{0, 2}, {3}, {4}, {6}, {7}}},
};

const Level& levelNamed(const std::string& level) {
    for (const auto& l : kLevels) {
        std::string lower = l.name;
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == level) return l;
    }
    throw std::runtime_error("unknown demo level " + level);
}

// The bars that carry notes, and which pattern each plays.
const Bar* patternFor(const Level& l, int bar) {
    if (bar < kIntroBars) return nullptr;
    if (bar < kVerseEnd) return bar % 2 ? &l.verseB : &l.verseA;
    if (bar < kBreakEnd) return nullptr;  // the break
    if (bar < kKiaiEnd) return bar % 2 ? &l.chorusB : &l.chorusA;
    if (bar < kOutroEnd) return bar % 2 ? &l.verseB : &l.verseA;
    return nullptr;
}

std::string hitObjects(const Level& l) {
    // The columns step along a gentle wave across the lane.
    const int wave[8] = {0, -1, -2, -1, 0, 1, 2, 1};
    std::string out;
    int count = 0;
    auto column = [&] { return 256 + l.swing * wave[count % 8] / 2; };
    for (int bar = 0; bar < kOutroEnd; ++bar) {
        const Bar* p = patternFor(l, bar);
        if (!p) continue;
        // A new combo every two bars, and after the break.
        bool newCombo = bar % 2 == 0 || bar == kBreakEnd;
        for (const auto& s : *p) {
            const int t = bar * kBarMs + s.half * kHalfMs;
            const int type = (s.slides ? 2 : 1) | (newCombo ? 4 : 0);
            // A cymbal on the chorus's first note.
            const int sound = (bar == kBreakEnd && s.half == 0) ? 4 : 0;
            const int x = column();
            if (s.slides)
                out += fmt::format("{},24,{},{},{},L|{}:{},{},{}\n", x, t, type, sound, x, 24 + kSliderLength, s.slides,
                                   kSliderLength);
            else
                out += fmt::format("{},192,{},{},{},0:0:0:0:\n", x, t, type, sound);
            newCombo = false;
            ++count;
        }
    }
    // The last note, on the final crash.
    out += fmt::format("256,192,{},5,4,0:0:0:0:\n", kOutroEnd * kBarMs);
    return out;
}

}  // namespace

std::string MakeChart(const std::string& level) {
    const Level& l = levelNamed(level);
    const int kiaiStart = kBreakEnd * kBarMs, kiaiEnd = kKiaiEnd * kBarMs;
    // The break spans the breakdown, clear of the notes on either side.
    const int breakStart = kVerseEnd * kBarMs, breakEnd = kBreakEnd * kBarMs - kBarMs / 2;
    std::string s = "osu file format v14\n\n";
    s += "[General]\nAudioFilename: audio.mp3\nAudioLeadIn: 0\n";
    s += fmt::format("PreviewTime: {}\n", kiaiStart);
    s += "Countdown: 0\nSampleSet: Normal\nStackLeniency: 0.7\nMode: 0\nLetterboxInBreaks: 0\nWidescreenStoryboard: 1\n\n";
    s += "[Editor]\nBeatDivisor: 2\nGridSize: 16\n\n";
    s += "[Metadata]\nTitle:First Light\nTitleUnicode:First Light\nArtist:Quorvel\nArtistUnicode:Quorvel\n";
    s += fmt::format("Creator:Quorvel\nVersion:{}\nSource:\nTags:quorvel demo tutorial\nBeatmapID:0\nBeatmapSetID:-1\n\n",
                     l.name);
    s += fmt::format("[Difficulty]\nHPDrainRate:{}\nCircleSize:{}\nOverallDifficulty:{}\nApproachRate:{}\n", l.hp, l.cs,
                     l.od, l.ar);
    s += "SliderMultiplier:1.4\nSliderTickRate:1\n\n";
    s += "[Events]\n//Background and Video events\n0,0,\"background.png\",0,0\n//Break Periods\n";
    s += fmt::format("2,{},{}\n", breakStart, breakEnd);
    s += "//Storyboard Layer 0 (Background)\n//Storyboard Sound Samples\n\n";
    s += "[TimingPoints]\n";
    s += fmt::format("0,{},4,1,0,70,1,0\n", kBeatMs);
    s += "0,-20,4,1,0,70,0,0\n";  // slider velocity 5x
    s += fmt::format("{},-20,4,1,0,80,0,1\n", kiaiStart);
    s += fmt::format("{},-20,4,1,0,70,0,0\n\n", kiaiEnd);
    s += "[Colours]\nCombo1 : 255,170,80\nCombo2 : 90,200,255\nCombo3 : 190,120,255\nCombo4 : 120,230,150\n\n";
    s += "[HitObjects]\n";
    s += hitObjects(l);
    return s;
}

}  // namespace qv::assetgen::demo

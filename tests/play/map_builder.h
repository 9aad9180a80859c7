#pragma once
// Small beatmaps for play tests, written as .osu text and read by the real
// parser, so a test plays exactly what the game and the tool would.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "beatmap/beatmap.h"

namespace qv::testing {

struct MapSpec {
    double od = 0, cs = 4, ar = 5;
    std::vector<std::string> timing;   // timing point lines
    std::vector<std::string> breaks;   // "start,end"
    std::vector<std::string> objects;  // hit object lines

    MapSpec& circle(std::int64_t t, int x = 256, int hitsound = 0) {
        objects.push_back(fmt::format("{},192,{},1,{},0:0:0:0:", x, t, hitsound));
        return *this;
    }
    MapSpec& slider(std::int64_t t, double length, int repeat, int x = 256) {
        objects.push_back(fmt::format("{},192,{},2,0,L|{}:192,{},{}", x, t, x + 100, repeat, length));
        return *this;
    }
    MapSpec& brk(std::int64_t start, std::int64_t end) {
        breaks.push_back(fmt::format("{},{}", start, end));
        return *this;
    }

    std::string text() const {
        std::string s = "osu file format v14\n\n[General]\nAudioFilename: song.mp3\nMode: 0\n\n[Difficulty]\n";
        s += fmt::format("CircleSize:{}\nOverallDifficulty:{}\nApproachRate:{}\n\n[Events]\n", cs, od, ar);
        for (const auto& b : breaks) s += "2," + b + "\n";
        s += "\n[TimingPoints]\n";
        for (const auto& t : timing) s += t + "\n";
        s += "\n[HitObjects]\n";
        for (const auto& o : objects) s += o + "\n";
        return s;
    }
    beatmap::Beatmap build() const { return beatmap::ParseOSUData(text()); }
};

}  // namespace qv::testing

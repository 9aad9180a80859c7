// The JSON form of the model: key names and order, reals, non-finite values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "beatmap/beatmap.h"
#include "beatmap/beatmap_json.h"

namespace qv::beatmap {
namespace {

using ordered = nlohmann::ordered_json;

std::vector<std::string> keys(const ordered& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

// Parses the result as ordered_json so key order is kept as the serializer wrote it; a plain
// nlohmann::json would sort the keys and this test could not see order at all.
TEST(BeatmapJSON, KeysInModelOrder) {
    // The first timing point has a beat length of zero and the second a negative one (-50); the
    // slider has 2 slides, length 12.5, three edge sounds and two edge sets.
    Beatmap bm = ParseOSUData(
        "[General]\nAudioFilename: a.mp3\n[TimingPoints]\n0,0\n10,-50,4,1,0,70,0,1\n[Colours]\nCombo1: 1,2,3\n"
        "[Events]\n2,5,6\n[HitObjects]\n0,0,100,6,0,B|10:0|10:10,2,12.5,2|0|8,1:2|0:0\n");
    ordered j = ordered::parse(BeatmapToJSON(bm));
    EXPECT_EQ(keys(j), (std::vector<std::string>{"AudioFilename", "Timing", "Notes", "Difficulty", "BackgroundPath",
                                                 "BackgroundVideoPath", "BackgroundVideoOffsetMS", "Colors", "Mode",
                                                 "Breaks"}));
    EXPECT_EQ(keys(j["Timing"][0]), (std::vector<std::string>{"Offset", "MsPerBeat", "BPM", "Kiai", "SampleSet",
                                                              "SampleIndex", "Volume", "Inherited"}));
    EXPECT_TRUE(j["Timing"][0]["BPM"].is_null());  // 60000 / 0
    // A negative beat length still goes through the same formula: 60000 / -50 gives -1200.
    EXPECT_EQ(j["Timing"][1]["BPM"], -1200);
    const ordered& n = j["Notes"][0];
    EXPECT_EQ(keys(n), (std::vector<std::string>{"Time", "X", "Y", "Hit", "IsSlider", "SliderType", "Repeat", "Length",
                                                 "IsActive", "SampleVolume", "LastHoldTime", "ControlPoints",
                                                 "SliderPath", "ComboIndex", "RawNoteType", "HitSound", "Sets",
                                                 "EdgeSets", "EdgeMasks"}));
    // A fractional length is written as a real with its fraction, not rounded to an integer.
    EXPECT_EQ(n["Length"].dump(), "12.5");
    // The head position (0,0) leads the list, followed by the points after "B|".
    EXPECT_EQ(n["ControlPoints"].dump(), "[[0,0],[10,0],[10,10]]");
    EXPECT_EQ(keys(n["HitSound"]), (std::vector<std::string>{"Normal", "Whistle", "Finish", "Clap", "Raw"}));
    EXPECT_EQ(keys(n["Sets"]), (std::vector<std::string>{"NormalSet", "AdditionSet", "CustomIndex", "Volume", "Filename"}));
    // The two edge sets come from "1:2|0:0", and the three edge masks from "2|0|8".
    EXPECT_EQ(n["EdgeSets"].size(), 2u);
    EXPECT_EQ(n["EdgeMasks"].size(), 3u);
    EXPECT_EQ(keys(j["Difficulty"]), (std::vector<std::string>{"HPDrainRate", "CircleSize", "OverallDifficulty",
                                                               "ApproachRate", "SliderMultiplier", "SliderTickRate"}));
    // The three colour components from the file get an alpha of 255 appended.
    EXPECT_EQ(j["Colors"].dump(), "[[1,2,3,255]]");
    // The break event "2,5,6" keeps its second and third fields as the start and end times.
    EXPECT_EQ(j["Breaks"].dump(), "[{\"StartTime\":5,\"EndTime\":6}]");
    // Compact form is the same document.
    EXPECT_EQ(ordered::parse(BeatmapToJSON(bm, 0)), j);
}

TEST(BeatmapJSON, MetadataKeys) {
    // Aggregate initialization is positional: Mode 0, BeatmapSetID 7, BeatmapID 9.
    BeatmapMetadata m{"T<", "A", "C", "V", "a.mp3", "bg.png", 0, 7, 9};
    const std::string s = MetadataToJSON(m);
    // Checked on the raw text, since parsing would turn the escape back into '<'.
    EXPECT_NE(s.find("\"T\\u003c\""), std::string::npos);
    ordered j = ordered::parse(s);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"Title", "Artist", "Creator", "Version", "AudioFilename",
                                                 "BackgroundPath", "Mode", "BeatmapSetID", "BeatmapID"}));
    EXPECT_EQ(j["BeatmapSetID"], 7);
}

}  // namespace
}  // namespace qv::beatmap

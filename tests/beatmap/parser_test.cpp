// The .osu readers against small files that each show one reading rule.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <limits>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "beatmap/beatmap.h"
#include "beatmap/beatmap_json.h"
#include "beatmap/slider_path.h"
#include "beatmap/text.h"
#include "core/md5.h"

#include <fmt/format.h>

namespace qv::beatmap {
namespace {

namespace fs = std::filesystem;

// One parse rule: a name for reports, the .osu text, and checks on the parsed result.
struct Case {
    const char* name;
    const char* osu;
    std::function<void(const Beatmap&)> check;
};

// In the cases below the four flags follow bits 1, 2, 4 and 8 of the raw value; raw 4, for
// example, sets only the third flag.
HitSoundMask mask(bool n, bool w, bool f, bool c, std::int64_t raw) { return {n, w, f, c, raw}; }

// Each case is parsed from memory with ParseOSUData and checked on its own.
const Case kCases[] = {
    {"fractional offset reads as 0, BPM from beat length",
     "[TimingPoints]\n12.5,500,4,1,0,100,1,0\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Timing.size(), 1u);
         // "12.5" is not an integer, so Offset reads 0; BPM is 60000 / 500 = 120.
         EXPECT_EQ(b.Timing[0].Offset, 0);
         EXPECT_EQ(b.Timing[0].BPM, 120);
     }},
    {"inherited point keeps negative beat length and BPM",
     "[TimingPoints]\n1000,-50,4,2,0,70,0,1\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Timing.size(), 1u);
         const Timing& t = b.Timing[0];
         EXPECT_EQ(t.Offset, 1000);
         EXPECT_EQ(t.MsPerBeat, -50);
         // 60000 / -50 = -1200, so the sign of an inherited beat length carries into BPM. A
         // seventh field of 0 marks the point inherited and an eighth field of 1 sets Kiai.
         EXPECT_EQ(t.BPM, -1200);
         EXPECT_TRUE(t.Inherited);
         EXPECT_TRUE(t.Kiai);
         EXPECT_EQ(t.Volume, 70);
         EXPECT_EQ(t.SampleSet, 2);
     }},
    {"two-field timing point is uninherited with zero sets; one field is skipped; zero beat length gives infinity",
     "[TimingPoints]\n0,500\n700\n100,0\n",
     [](const Beatmap& b) {
         // "700" has only one field and is skipped, which leaves two points.
         ASSERT_EQ(b.Timing.size(), 2u);
         EXPECT_FALSE(b.Timing[0].Inherited);
         EXPECT_FALSE(b.Timing[0].Kiai);
         EXPECT_EQ(b.Timing[0].Volume, 0);
         EXPECT_EQ(b.Timing[0].SampleSet, 0);
         // 60000 / 0 gives infinity rather than an error.
         EXPECT_TRUE(std::isinf(b.Timing[1].BPM));
     }},
    {"timing fields are not trimmed",
     "[TimingPoints]\n100, 500\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Timing.size(), 1u);
         EXPECT_EQ(b.Timing[0].Offset, 100);
         // " 500" has a leading space, so it fails to parse and MsPerBeat reads 0, while Offset is
         // still read.
         EXPECT_EQ(b.Timing[0].MsPerBeat, 0);
     }},
    {"5-field circle takes Normal and the governing inherited point's sets and volume",
     "[TimingPoints]\n0,500,4,1,0,40,1,0\n500,-100,4,2,3,70,0,0\n\n[HitObjects]\n"
     "1,2,1000,1,0\n1,2,200,1,0\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 2u);
         // Notes are sorted by time, so the note at 200 comes first.
         const Note& early = b.Notes[0];  // before any inherited point
         EXPECT_EQ(early.Time, 200);
         EXPECT_EQ(early.HitSound, mask(true, false, false, false, 1));
         // With no inherited point at or before 200, the volume falls back to 100 and the sets
         // stay zero.
         EXPECT_EQ(early.SampleVolume, 100);
         EXPECT_EQ(early.Sets, SampleSets{});
         const Note& late = b.Notes[1];
         EXPECT_EQ(late.SampleVolume, 70);
         // The point at 500 has sample set 2 and custom index 3. With no hit sample field, the
         // normal and addition sets both take 2.
         EXPECT_EQ(late.Sets.NormalSet, 2);
         EXPECT_EQ(late.Sets.AdditionSet, 2);
         EXPECT_EQ(late.Sets.CustomIndex, 3);
         EXPECT_TRUE(late.EdgeSets.empty());
         EXPECT_TRUE(late.EdgeMasks.empty());
     }},
    {"hit sample volume 80 is kept; volume 0 falls back but its sets stay",
     "[TimingPoints]\n0,-100,4,3,0,55,0,0\n[HitObjects]\n1,1,10,1,2,1:2:0:80:\n1,1,20,1,8,2:0:4:0:hit.wav\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 2u);
         EXPECT_EQ(b.Notes[0].SampleVolume, 80);
         // Volume 80 in the hit sample overrides the timing point's volume.
         EXPECT_EQ(b.Notes[0].Sets, (SampleSets{1, 2, 0, 80, ""}));
         EXPECT_EQ(b.Notes[0].HitSound, mask(false, true, false, false, 2));
         // A hit sample volume of 0 means the point's 55 is used. The zero addition set is filled
         // with the point's 3, while the sets keep volume 0 and the file name.
         EXPECT_EQ(b.Notes[1].SampleVolume, 55);
         EXPECT_EQ(b.Notes[1].Sets, (SampleSets{2, 3, 4, 0, "hit.wav"}));
         EXPECT_EQ(b.Notes[1].HitSound, mask(false, false, false, true, 8));
     }},
    {"governing point: uninherited points never chosen, scan stops at the first later point",
     "[TimingPoints]\n0,-100,4,1,0,10,0,0\n100,500,4,2,0,20,1,0\n5000,-100,4,3,0,30,0,0\n"
     "200,-100,4,4,0,40,0,0\n[HitObjects]\n1,1,150,1,0\n1,1,300,1,0\n1,1,6000,1,0\n",
     [](const Beatmap& b) {
         // Timing points are scanned in file order, not sorted, which is why the point at 5000
         // placed ahead of 200 matters.
         ASSERT_EQ(b.Notes.size(), 3u);
         EXPECT_EQ(b.Notes[0].SampleVolume, 10);  // 100 is uninherited, so the one at 0
         EXPECT_EQ(b.Notes[1].SampleVolume, 10);  // 5000 stops the scan before 200
         EXPECT_EQ(b.Notes[2].SampleVolume, 40);  // all scanned, the last inherited wins
     }},
    {"slider with 7 fields has no slides or length and one edge",
     "[HitObjects]\n10,20,100,2,4,L|30:20,3\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 1u);
         const Note& n = b.Notes[0];
         EXPECT_TRUE(n.IsSlider);
         // With seven fields there is no slide count or length field, so Repeat and Length stay 0.
         EXPECT_EQ(n.Repeat, 0);
         EXPECT_EQ(n.Length, 0);
         ASSERT_EQ(n.EdgeMasks.size(), 1u);
         // The single edge uses the note's own hitsound, 4.
         EXPECT_EQ(n.EdgeMasks[0], mask(false, false, true, false, 4));
         ASSERT_EQ(n.EdgeSets.size(), 1u);
     }},
    {"control point numbers: signs, long digit runs and stray bytes",
     "[HitObjects]\n10,20,100,2,0,B|+1:-2|-0:0|:5|5:|123456789012345678:1|1234567890123456789:2|"
     "99999999999999999999:3|00000000000000000000007:4| 1:2|1:2 |-:1|6:7|,1,30\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 1u);
         // The note's own position always comes first. "+1" and "-0" parse. A point is dropped if
         // a half is empty, a space sits on either side, it is a bare "-", a value lies past the
         // 64-bit range, or it is the empty trailing piece. A long run of leading zeros is fine.
         EXPECT_EQ(b.Notes[0].ControlPoints, (std::vector<Point>{{10, 20},
                                                                 {1, -2},
                                                                 {0, 0},
                                                                 {123456789012345678, 1},
                                                                 {1234567890123456789, 2},
                                                                 {7, 4},
                                                                 {6, 7}}));
     }},
    {"slider with a bare curve letter has no type, points or path",
     "[HitObjects]\n10,20,100,2,0,B,1,100\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 1u);
         EXPECT_TRUE(b.Notes[0].IsSlider);
         // A curve letter with no points gives an empty type, not "B".
         EXPECT_EQ(b.Notes[0].SliderType, "");
         EXPECT_TRUE(b.Notes[0].ControlPoints.empty());
         // Without control points no path is built.
         EXPECT_TRUE(b.SliderPath(0).empty());
     }},
    {"slider control points: type upper-cased, malformed points dropped",
     "[HitObjects]\n10,20,100,2,0,l|30:20|x:1|5|1:2:3|40:20,1,30\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 1u);
         const Note& n = b.Notes[0];
         // The lower-case type letter is upper-cased.
         EXPECT_EQ(n.SliderType, "L");
         // "x:1" is not a number, "5" has no y and "1:2:3" has three parts. All three are dropped,
         // and the rest keep their order.
         EXPECT_EQ(n.ControlPoints, (std::vector<Point>{{10, 20}, {30, 20}, {40, 20}}));
         EXPECT_EQ(b.SliderPath(0).front(), (Point{10, 20}));
         EXPECT_EQ(b.SliderPath(0).back(), (Point{40, 20}));
     }},
    {"edge sounds padded with the last one, cut to the edge count; additions not padded",
     "[TimingPoints]\n0,-100,4,2,5,60,0,0\n[HitObjects]\n"
     "0,0,100,2,2,L|100:0,3,100,2|8,1:0\n"
     "0,0,200,2,2,L|100:0,1,100,4|8|2|2,0:3|1:1|2:2,0:0:0:0:\n"
     "0,0,300,2,2,L|100:0,1,100,,\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 3u);
         const Note& a = b.Notes[0];
         // Three slides give 3 + 1 = 4 edges, and "2|8" is padded with its last value to 2, 8, 8,
         // 8.
         ASSERT_EQ(a.EdgeMasks.size(), 4u);
         EXPECT_EQ(a.EdgeMasks[0].Raw, 2);
         EXPECT_EQ(a.EdgeMasks[1].Raw, 8);
         EXPECT_EQ(a.EdgeMasks[3].Raw, 8);
         // Additions are not padded, so one entry stays one.
         ASSERT_EQ(a.EdgeSets.size(), 1u);
         // Zero fields of an edge set come from the note's completed sets.
         EXPECT_EQ(a.EdgeSets[0], (SampleSets{1, 2, 5, 60, ""}));
         const Note& c = b.Notes[1];
         // One slide gives two edges, so four edge hitsounds are cut to 2 and 8.
         ASSERT_EQ(c.EdgeMasks.size(), 2u);
         EXPECT_EQ(c.EdgeMasks[1].Raw, 8);
         ASSERT_EQ(c.EdgeSets.size(), 2u);
         // Three additions are cut to two, and "0:3" fills its zero normal set with 2.
         EXPECT_EQ(c.EdgeSets[0], (SampleSets{2, 3, 5, 60, ""}));
         EXPECT_EQ(c.EdgeSets[1], (SampleSets{1, 1, 5, 60, ""}));
         const Note& d = b.Notes[2];  // empty edge fields
         ASSERT_EQ(d.EdgeMasks.size(), 2u);
         // Empty edge fields fall back to the note's hitsound 2 on every edge and to its completed
         // sets {2, 2, 5, 60}.
         EXPECT_EQ(d.EdgeMasks[0].Raw, 2);
         ASSERT_EQ(d.EdgeSets.size(), 2u);
         EXPECT_EQ(d.EdgeSets[1], (SampleSets{2, 2, 5, 60, ""}));
     }},
    {"negative slide count: no edge sounds taken, one edge of the note's own hitsound",
     "[HitObjects]\n0,0,100,2,2,L|100:0,-3,100,8|8\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 1u);
         ASSERT_EQ(b.Notes[0].EdgeMasks.size(), 1u);
         // A slide count below zero yields a single edge with hitsound 2, and "8|8" is ignored.
         EXPECT_EQ(b.Notes[0].EdgeMasks[0].Raw, 2);
     }},
    {"notes sorted by time; first combo is 0 even with new combo; spinners are plain notes",
     "[HitObjects]\n1,1,300,5,0\n1,1,100,5,0\n1,1,200,1,0\n256,192,400,12,0,900,0:0:0:0:\n1,1,500,1,0\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Notes.size(), 5u);
         std::vector<std::int64_t> times, combos;
         for (const auto& n : b.Notes) times.push_back(n.Time), combos.push_back(n.ComboIndex);
         EXPECT_EQ(times, (std::vector<std::int64_t>{100, 200, 300, 400, 500}));
         // Type 5 is 1 plus the new-combo bit 4. The first note still gets combo 0, the note at
         // 300 starts combo 1, and type 12, which also has bit 4, starts combo 2, which the note
         // at 500 keeps.
         EXPECT_EQ(combos, (std::vector<std::int64_t>{0, 0, 1, 2, 2}));
         EXPECT_FALSE(b.Notes[3].IsSlider);
         EXPECT_EQ(b.Notes[3].RawNoteType, 12);
     }},
    {"colours in line order, 3 components only, truncated to 8 bits",
     "[Colours]\nCombo2 : 0,255,0\nCombo1 : 255,0,0\nCombo3 : 1,2,3,4\nCombo4 : 256, 300 ,-1\nSliderBorder:1,2,3\n",
     [](const Beatmap& b) {
         ASSERT_EQ(b.Colors.size(), 3u);
         // Colours keep line order, so Combo2 comes before Combo1; alpha is always 255.
         EXPECT_EQ(b.Colors[0], (Color{0, 255, 0, 255}));
         EXPECT_EQ(b.Colors[1], (Color{255, 0, 0, 255}));
         // Combo3 has four parts and is dropped. Combo4's parts are trimmed and cut to 8 bits: 256
         // gives 0, 300 gives 44 and -1 gives 255. SliderBorder adds no entry.
         EXPECT_EQ(b.Colors[2], (Color{0, 44, 255, 255}));
     }},
    {"events: background, video (any case), breaks",
     "[Events]\n//Background and Video events\n0,0,\"first.png\",0,0\n0,0,\"bg.jpg\"\n"
     "VIDEO, 250 ,\"intro.mp4\"\n2,100,200\nBreak,300,250\n2,5\n3,1,2\n",
     [](const Beatmap& b) {
         // The later background line replaces the first. The comment line, the too-short "2,5" and
         // "3,1,2" are all ignored.
         EXPECT_EQ(b.BackgroundPath, "bg.jpg");
         EXPECT_EQ(b.BackgroundVideoPath, "intro.mp4");
         // The video keyword matches in any case, and its offset field " 250 " is trimmed.
         EXPECT_EQ(b.BackgroundVideoOffsetMS, 250);
         // Lines starting with "2" or "Break" give start and end times, taken as written even when
         // the end is earlier.
         EXPECT_EQ(b.Breaks, (std::vector<Break>{{100, 200}, {300, 250}}));
     }},
    {"difficulty values by exact key; unparsable reads 0",
     "[Difficulty]\nHPDrainRate: 6.5\n CircleSize :4\nOverallDifficulty:x\nApproachRate:9\nSliderMultiplier:1.4\n"
     "SliderTickRate:2\nhpdrainrate:1\nNoColon\n",
     [](const Beatmap& b) {
         // Keys match after trimming but are case-sensitive, so "hpdrainrate" is ignored. "x"
         // reads 0, and a line with no colon is skipped.
         EXPECT_EQ(b.Difficulty, (Difficulty{6.5, 4, 0, 9, 1.4, 2}));
     }},
    {"numbers beyond a double read 0, as unparsable ones do",
     "[Difficulty]\nHPDrainRate:-1e400\nCircleSize:1e400\nOverallDifficulty:5\nApproachRate:5\n"
     "[TimingPoints]\n0,1e999,4,2,1,60,1,0\n",
     [](const Beatmap& b) {
         // Values that overflow a double read 0, not infinity.
         EXPECT_EQ(b.Difficulty.HPDrainRate, 0);
         EXPECT_EQ(b.Difficulty.CircleSize, 0);
         ASSERT_EQ(b.Timing.size(), 1u);
         EXPECT_EQ(b.Timing[0].MsPerBeat, 0);
     }},
    {"mode only when it parses; audio name from any section, last wins",
     "AudioFilename: early.mp3\n[General]\nMode: 3\nMode: x\n[Metadata]\nAudioFilename:  song.ogg  \n",
     [](const Beatmap& b) {
         // "Mode: x" does not parse, so the earlier 3 stays.
         EXPECT_EQ(b.Mode, 3);
         // AudioFilename is read both outside any section and under [Metadata]; the last one wins
         // and its value is trimmed.
         EXPECT_EQ(b.AudioFilename, "song.ogg");
     }},
    {"sections are case-sensitive; unknown sections ignored",
     "[hitobjects]\n1,1,100,1,0\n[Storyboard]\n1,1,100,1,0\n",
     [](const Beatmap& b) { EXPECT_TRUE(b.Notes.empty()); }},
    {"CRLF, surrounding blanks, comments and a last line without newline",
     "[HitObjects]\r\n  // 1,1,1,1,0\r\n\t1,1,100,1,0  \r\n1,1,200,1,0",
     [](const Beatmap& b) {
         // The commented line is skipped, tabs, spaces and CR are trimmed, and the last line is
         // read even without a newline.
         ASSERT_EQ(b.Notes.size(), 2u);
         EXPECT_EQ(b.Notes[1].Time, 200);
     }},
    {"byte-order mark before the first section header",
     "\xEF\xBB\xBF[HitObjects]\n1,1,100,1,0\n",
     [](const Beatmap& b) { EXPECT_EQ(b.Notes.size(), 1u); }},
    {"short lines skipped, integers beyond 64 bits clamp, hit object fields not trimmed",
     "[HitObjects]\n1,1,100,1\n99999999999999999999,-99999999999999999999, 7,1,0\n",
     [](const Beatmap& b) {
         // "1,1,100,1" has only four fields and is dropped.
         ASSERT_EQ(b.Notes.size(), 1u);
         // X and Y beyond the 64-bit range clamp to its ends, while " 7", with its leading space,
         // gives Time 0.
         EXPECT_EQ(b.Notes[0].X, std::numeric_limits<std::int64_t>::max());
         EXPECT_EQ(b.Notes[0].Y, std::numeric_limits<std::int64_t>::min());
         EXPECT_EQ(b.Notes[0].Time, 0);
     }},
    {"no recognised sections: empty beatmap",
     "osu file format v14\nhello\n",
     [](const Beatmap& b) {
         EXPECT_TRUE(b.Notes.empty());
         EXPECT_TRUE(b.Timing.empty());
         // Text outside the known sections changes nothing.
         EXPECT_EQ(b.Difficulty, Difficulty{});
     }},
};

// GoogleTest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseOSUCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParseOSUCases, ModelValues) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.name);
    c.check(ParseOSUData(c.osu));
}

// Test names are "case" plus the index, because the descriptions contain characters that test
// names may not have.
INSTANTIATE_TEST_SUITE_P(Rules, ParseOSUCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

fs::path writeTemp(const std::string& name, std::string_view data) {
    // The process id in the name keeps concurrent runs apart.
    fs::path p = fs::temp_directory_path() / ("qv_beatmap_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    return p;
}

TEST(ParseOSU, FileAndMemoryAgreeAcrossReadBlocks) {
    // Long enough that lines straddle the reader's blocks.
    std::string osu = "\xEF\xBB\xBF[General]\nAudioFilename: a.mp3\n[HitObjects]\n";
    // 5000 lines of roughly 40 bytes each, about 200 KB of text in all.
    for (int i = 0; i < 5000; ++i) osu += std::to_string(i % 512) + ",192," + std::to_string(i * 10) + ",2,0,B|1:2|300:" + std::to_string(i % 384) + ",1,140\n";
    auto p = writeTemp("blocks.osu", osu);
    auto fromFile = ParseOSU(p.string());
    fs::remove(p);
    ASSERT_TRUE(fromFile);
    // The same text parsed from memory serves as the reference.
    Beatmap fromMem = ParseOSUData(osu);
    EXPECT_EQ(fromFile->AudioFilename, "a.mp3");
    ASSERT_EQ(fromFile->Notes.size(), 5000u);
    ASSERT_EQ(fromMem.Notes.size(), 5000u);
    for (std::size_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(fromFile->Notes[i].Time, fromMem.Notes[i].Time);
        // Paths are compared as well, so the slider geometry must agree too.
        ASSERT_EQ(fromFile->SliderPath(i), fromMem.SliderPath(i));
    }
}

// Usual hit object lines are read in one pass, other forms field by field.
// A run of leading zeros on x (19 digits and more) sends a line the long way
// without changing a value, so each line here is read both ways and must
// come out the same. Numbers sit both far from the line end (read 8 bytes at
// a time) and at it.
TEST(ParseOSU, OnePassAndFieldByFieldReadingsAgree) {
    const char* lines[] = {
        "256,192,1000,1,0,0:0:0:0:",
        "256,192,1000,5,2",
        "256,192,1000,1,0",
        "256,192,1000,1,0,",
        "256,192,1000,1,0,1:2:3:40:soft-hitclap.wav",
        "256,192,1000,1,0,1:2:3:40:a:b,c.wav",
        "256,192,1000,1,0,1:2:3",
        "256,192,1000,1,0,-1:+2:3:-40:",
        "256,192,1000,1,0,12345678:1:2:3:",
        "256,192,1000,8,0,4000,0:0:0:0:",
        "256,192,1000,128,0,4000:0:0:0:0:",
        "256,192,1000,1,0,0:0:0:0:,extra",
        "12345678,87654321,123456789,1,15,0:0:0:0:",
        "1,2,-300,1,-4,0:0:0:0:",
        "1,2,3\xC2\xA0,1,0,0:0:0:0:",
        "1,2,3a,1,0,0:0:0:0:",
        "1,2,3",
        "1,2,3,4",
        "100,100,2000,2,0,B|200:200|300:100,1,250.5,2|0,0:0|1:2,0:0:0:0:",
        "100,100,2000,6,4,B|200:200|300:100,3,250.5,2|0|8|4,0:0|1:2|3:0|0:1,1:2:0:70:",
        "100,100,2000,2,0,B|200:200|300:100,2,1234567890123456.5,2|0|8,0:0|1:2|3:0,0:0:0:0:",
        "100,100,2000,2,0,B|200:200|300:100,1,250,2|0,0:0|1:2",
        "100,100,2000,2,0,B|200:200|300:100,1,250,2|0,0:0|1:2,0:0:0:0:,extra",
        "100,100,2000,2,0,B|200:200|300:100,1,250,,0:0|1:2,0:0:0:0:",
        "100,100,2000,2,0,B|200:200|300:100,1,250,2|0,,0:0:0:0:",
        "100,100,2000,2,0,B|200:200|300:100,1,250,2|0,0|1:2,0:0:0:0:",
        "100,100,2000,2,0,B|200:200|300:100,1,250,2|0,0:0:0|1:2,0:0:0:0:",
        "100,100,2000,2,0,B|200:200|300:100,1,250,2|x,0:0|1:2,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,9,100,1|2|3|4|5|6|7|8|9|10,1:1|2:2|3:3|4:4|5:5|6:6|7:7|8:8|9:9|1:0,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,8,100,1|2|3|4|5|6|7|8,1:1|2:2|3:3|4:4|5:5|6:6|7:7|8:8,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,0,100,4,1:1,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,-3,100,4|2,1:1|2:2,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,1,-0.0,4|2,1:1|2:2,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,1,.5,4|2,1:1|2:2,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,1,1e3,4|2,1:1|2:2,0:0:0:0:",
        "100,100,2000,2,0,B|1:1|2:2,1,100,4|2,1:1|2:2,0:0:0:0:a.wav",
        "100,100,2000,2,0,B|1:1|2:2,1,100.25",
        "100,100,2000,2,0,B|1:1|2:2,1",
        "100,100,2000,2,0,B|1:1|2:2",
        "100,100,2000,2,0,B|1:1|2:2|3:3|4:4",
        "100,100,2000,2,0,B",
        "100,100,2000,2,0,|5:6,1,100",
        "100,100,2000,2,0,bp|5:6|,1,100",
        "100,100,2000,2,0,B|12345678:87654321|-5:+6|1:2:3||7:8a|9\x80:1|123456789:1,1,100",
        "100,100,2000,2,0,L|512:384|0:0|99999999999999999999:1,1,100,2|0,0:0|0:0,0:0:0:0:",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // The inherited point gives notes non-zero sets and a volume, so values filled in from it
        // are compared too.
        const std::string head = "[TimingPoints]\n0,-100,4,2,1,60,0,0\n[HitObjects]\n";
        const Beatmap onePass = ParseOSUData(head + line + "\n");
        // Nineteen zeros in front of x leave its value unchanged but push the line onto the
        // field-by-field reader.
        const Beatmap byField = ParseOSUData(head + "0000000000000000000" + line + "\n");
        // The JSON form compares every field of both results at once.
        EXPECT_EQ(BeatmapToJSON(onePass, 0), BeatmapToJSON(byField, 0));
    }
}

TEST(ParseOSU, SeveralThreadsAtOnce) {
    std::string osu = "[TimingPoints]\n0,-100,4,2,1,60,0,0\n[HitObjects]\n";
    for (int i = 0; i < 2000; ++i)
        osu += "1,2," + std::to_string(i * 7) + ",2,0,P|50:" + std::to_string(i % 300) + "|100:0,2,180\n";
    auto p = writeTemp("threads.osu", osu);
    // The single-threaded result from memory serves as the reference.
    const Beatmap want = ParseOSUData(osu);
    std::vector<std::thread> ts;
    std::atomic<int> same{0};
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([&] {
            for (int k = 0; k < 3; ++k) {
                auto b = ParseOSU(p.string());
                // A parse counts only if it succeeds and matches every note's path and sets.
                bool eq = b && b->Notes.size() == want.Notes.size();
                for (std::size_t i = 0; eq && i < want.Notes.size(); ++i)
                    eq = b->SliderPath(i) == want.SliderPath(i) && b->Notes[i].Sets == want.Notes[i].Sets;
                same += eq;
            }
        });
    }
    for (auto& t : ts) t.join();
    fs::remove(p);
    // Four threads times three parses each makes 12.
    EXPECT_EQ(same, 12);
}

// Published maps have sliders of hundreds of red anchors whose paths run to
// hundreds of thousands of points; they are read exactly, with no cap per
// slider. The expected path is built here from the geometry functions.
TEST(ParseOSU, LongManyAnchorSlidersAreReadUncut) {
    std::vector<Point> cps = {{20, 20}};
    for (int k = 0; k < 300; ++k) {
        const Point from = cps.back();
        // Targets stay within 20..489 by 20..359.
        const Point to{20 + (k * 37) % 470, 20 + (k * 53) % 340};
        // A control point midway, shifted by (40, -30), makes each segment a curve.
        cps.push_back({(from.X + to.X) / 2 + 40, (from.Y + to.Y) / 2 - 30});
        cps.push_back(to);
        // The last target is not repeated, so the path ends there.
        if (k + 1 < 300) cps.push_back(to);  // a red anchor: the point repeated
    }
    std::vector<Point> base;
    for (const auto& seg : splitSegments(cps)) {
        // Each segment is sampled with 2048 points. The first point of a segment equals the
        // previous segment's end and is dropped on the next line.
        auto part = sampleBezier(seg, 2048);
        if (!base.empty() && base.back() == part.front()) part.erase(part.begin());
        base.insert(base.end(), part.begin(), part.end());
    }
    const double length = polyLen(base);  // exactly the path's own length: neither cut nor extended
    ASSERT_GE(length, 2560.0) << "long enough for 2048 samples a segment";
    // Three slides run the path forward, back and forward again.
    const std::vector<Point> want = buildSpans(base, 3);
    ASSERT_GT(want.size(), 1'500'000u);

    // The slider line carries exactly the same anchors.
    std::string line = fmt::format("{},{},5000,2,0,B", cps[0].X, cps[0].Y);
    for (std::size_t i = 1; i < cps.size(); ++i) line += fmt::format("|{}:{}", cps[i].X, cps[i].Y);
    // fmt's default double format prints the shortest text that reads back to the same value, so
    // the parser gets exactly this length.
    line += fmt::format(",3,{}\n", length);
    // A circle first, then the slider twice, showing that a second long slider is also read in
    // full and that a circle has no path.
    const Beatmap b = ParseOSUData("[HitObjects]\n1,1,100,1,0\n" + line + line);
    ASSERT_EQ(b.Notes.size(), 3u);
    EXPECT_TRUE(b.SliderPath(0).empty());
    for (std::size_t i : {1u, 2u}) {
        const auto& got = b.SliderPath(i);
        ASSERT_EQ(got.size(), want.size()) << i;
        // The whole vector is compared with ==, point by point.
        EXPECT_TRUE(got == want) << i;
        EXPECT_EQ(got.back(), cps.back()) << "an odd number of slides ends at the last anchor";
    }
}

TEST(ParseOSU, MissingFileIsTheOnlyError) {
    auto r = ParseOSU("/nonexistent/dir/x.osu");
    ASSERT_FALSE(r);
    // The error keeps the system's message for a missing file.
    EXPECT_NE(r.error().what().find("No such file"), std::string::npos);
    EXPECT_FALSE(ParseOSUMetadata("/nonexistent/dir/x.osu"));
    // Only a regular file is read: a folder, and a FIFO that would block the
    // read for ever, are refused.
    const fs::path fifo = fs::temp_directory_path() / ("qv_fifo_" + std::to_string(::getpid()) + ".osu");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The temp directory and the FIFO: neither is a regular file.
    for (const fs::path& p : {fs::temp_directory_path(), fifo}) {
        auto r2 = ParseOSU(p.string());
        ASSERT_FALSE(r2) << p;
        EXPECT_NE(r2.error().what().find("not a regular file"), std::string::npos) << r2.error().what();
        EXPECT_FALSE(ParseOSUMetadata(p.string()));
        // MD5FromPath signals failure with an empty string.
        EXPECT_EQ(MD5FromPath(p.string()), "");
    }
    fs::remove(fifo);
}

TEST(ParseOSUMetadata, ReadsTheQuickScanFields) {
    const char* osu =
        "AudioFilename: outside.mp3\n"
        "[General]\nAudioFilename:  song.mp3 \nMode: 1\n"
        "[Metadata]\nTitle: Some Title \nTitleUnicode:Other\nArtist:A\nCreator:C\nVersion:Insane\n"
        "BeatmapID:42\nBeatmapSetID:x\nNoColonLine\n"
        "[Events]\n0,0,\"\"bg.png\"\",0,0\n"
        "[HitObjects]\nAudioFilename: late.mp3\n";
    BeatmapMetadata m = ParseOSUMetadataData(osu);
    // Only the AudioFilename under [General] counts. Title is trimmed, TitleUnicode is ignored,
    // the doubled quotes around the background are stripped, "x" reads 0, and the line with no
    // colon is skipped.
    EXPECT_EQ(m, (BeatmapMetadata{"Some Title", "A", "C", "Insane", "song.mp3", "bg.png", 1, 0, 42}));
}

TEST(ParseOSUMetadata, AudioOnlyUnderGeneral) {
    const char* osu = "[Metadata]\nAudioFilename: a.mp3\n";
    // The quick scan reads audio only under [General], while the full parser takes it from any
    // section.
    EXPECT_EQ(ParseOSUMetadataData(osu).AudioFilename, "");
    EXPECT_EQ(ParseOSUData(osu).AudioFilename, "a.mp3");
}

TEST(FieldReaders, HitSample) {
    struct {
        const char* in;
        std::optional<SampleSets> want;
    } cases[] = {
        {"1:2:3:40:a:b.wav", SampleSets{1, 2, 3, 40, "a:b.wav"}},
        {"1:2:3:40:", SampleSets{1, 2, 3, 40, ""}},
        {"1:2:3:40", SampleSets{1, 2, 3, 40, ""}},
        {"x:2::-5", SampleSets{0, 2, 0, -5, ""}},
        {"1:2:3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Four fields are required and a fifth is optional. A file name keeps its colons, and
        // numbers that do not parse read 0.
        EXPECT_EQ(parseHitSample(c.in), c.want);
    }
}

TEST(FieldReaders, EdgeLists) {
    EXPECT_TRUE(parseEdgeHitsounds("").empty());
    // Entries that do not parse read 0 and keep their place.
    EXPECT_EQ(parseEdgeHitsounds("2|x|8"), (std::vector<std::int64_t>{2, 0, 8}));
    EXPECT_TRUE(parseEdgeAdditions("").empty());
    auto adds = parseEdgeAdditions("1:2|3|:x");
    ASSERT_EQ(adds.size(), 3u);
    // Missing parts of an addition read 0.
    EXPECT_EQ(adds[0], (SampleSets{1, 2, 0, 0, ""}));
    EXPECT_EQ(adds[1], (SampleSets{3, 0, 0, 0, ""}));
    EXPECT_EQ(adds[2], (SampleSets{0, 0, 0, 0, ""}));
}

TEST(NumberReaders, IntegersAndReals) {
    using text::NumStatus;
    struct {
        const char* in;
        NumStatus st;
        std::int64_t v;
    } ints[] = {
        {"42", NumStatus::Ok, 42},
        {"+7", NumStatus::Ok, 7},
        {"-9223372036854775808", NumStatus::Ok, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", NumStatus::Range, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775809", NumStatus::Range, std::numeric_limits<std::int64_t>::min()},
        {" 1", NumStatus::Syntax, 0},
        {"1.5", NumStatus::Syntax, 0},
        {"-", NumStatus::Syntax, 0},
        {"", NumStatus::Syntax, 0},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.in);
        std::int64_t v = -1;
        // v starts at -1, so every case shows that it gets written: 0 on a syntax error, and the
        // clamped end of the range on a range error.
        EXPECT_EQ(text::ParseInt(c.in, v), c.st);
        EXPECT_EQ(v, c.v);
    }
    struct {
        const char* in;
        double v;
    } reals[] = {
        {"1.4", 1.4}, {"-.5", -0.5}, {"5.", 5}, {"+3e2", 300}, {"1E-2", 0.01},
        {"inf", 0},   {"nan", 0},    {"1e", 0}, {"+-1", 0},   {"0x10", 0},
        {"", 0},      {" 1", 0},     {"1e400", 0}, {"-1E+999", 0}, {"1e-400", 0},
    };
    for (const auto& c : reals) {
        SCOPED_TRACE(c.in);
        // Infinity, NaN, hex, a leading space, overflow and underflow all read 0 here, just as
        // unparsable text does.
        EXPECT_EQ(text::ReadReal(c.in), c.v);
    }
}

// Short fields take a quicker path than long ones; both give one answer.
TEST(NumberReaders, ShortAndLongDigitRunsAgree) {
    using text::NumStatus;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct {
        const char* in;
        NumStatus st;
        std::int64_t v;
    } cases[] = {
        {"999999999999999999", NumStatus::Ok, 999999999999999999},
        {"-999999999999999999", NumStatus::Ok, -999999999999999999},
        {"1000000000000000000", NumStatus::Ok, 1000000000000000000},
        {"9223372036854775807", NumStatus::Ok, kMax},
        {"000000000000000000000000042", NumStatus::Ok, 42},
        {"99999999999999999999", NumStatus::Range, kMax},
        {"-0", NumStatus::Ok, 0},
        {"+12", NumStatus::Ok, 12},
        {"12a", NumStatus::Syntax, 0},
        {"1234567890123456789x", NumStatus::Syntax, 0},
        {"+", NumStatus::Syntax, 0},
    };
    // The cases sit on both sides of 18 and 19 digits, and leading zeros do not count toward
    // overflow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::int64_t v = -1;
        EXPECT_EQ(text::ParseInt(c.in, v), c.st);
        EXPECT_EQ(v, c.v);
        // ReadInt gives the same value as ParseInt, without a status.
        EXPECT_EQ(text::ReadInt(c.in), c.v);
    }
}

// The splitter looks at 16 bytes at a time: separators on either side of a
// block edge, runs of them and none at all.
TEST(SplitInto, FieldsAcrossBlockEdges) {
    // Reference splitter: each separator ends a field and the end of input ends the last one, so n
    // separators give n + 1 fields.
    auto naive = [](std::string_view s, char sep) {
        std::vector<std::string_view> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= s.size(); ++i) {
            if (i == s.size() || s[i] == sep) {
                out.push_back(s.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    };
    std::vector<std::string_view> got;
    text::SplitInto("", ',', got);
    // An empty input gives one empty field.
    EXPECT_EQ(got, (std::vector<std::string_view>{""}));
    text::SplitInto(",a,,b,", ',', got);
    // Empty fields at both ends and between separators are kept. got is reused, so SplitInto must
    // replace its content rather than append.
    EXPECT_EQ(got, (std::vector<std::string_view>{"", "a", "", "b", ""}));
    // Every pair of separator positions in a 40-byte line.
    for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t j = i; j < 40; ++j) {
            // A 40-byte line spans the 16-byte block edges at 16 and 32, and i == j gives a line
            // with a single separator.
            std::string line(40, 'x');
            // Letters only, so no byte except the two set below matches '|'.
            for (std::size_t k = 0; k < line.size(); ++k) line[k] = char('a' + k % 26);
            line[i] = '|';
            line[j] = '|';
            text::SplitInto(line, '|', got);
            ASSERT_EQ(got, naive(line, '|')) << i << " " << j;
        }
    }
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
    EXPECT_EQ(text::TrimSpace(" \t\v\f x y\r\n"), "x y");
    // Multi-byte whitespace at either end is trimmed as a whole sequence.
    EXPECT_EQ(text::TrimSpace("\xC2\xA0name\xE3\x80\x80"), "name");
    // A string made only of such whitespace trims to empty.
    EXPECT_EQ(text::TrimSpace("\xE2\x80\x83"), "");
    // Not spaces: a lone continuation byte and U+200B.
    EXPECT_EQ(text::TrimSpace("\xA0x\xE2\x80\x8B"), "\xA0x\xE2\x80\x8B");
}

TEST(MD5FromPath, DigestsAsLowerHex) {
    auto empty = writeTemp("empty", "");
    auto abc = writeTemp("abc", "abc");
    EXPECT_EQ(MD5FromPath(empty.string()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5FromPath(abc.string()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5FromPath("/nonexistent/file"), "");
    // A folder opens but cannot be read, and that also yields "".
    EXPECT_EQ(MD5FromPath(fs::temp_directory_path().string()), "");  // opens, cannot be read
    fs::remove(empty);
    fs::remove(abc);
}

// Archives and uploads are hashed as they stream past, a piece at a time.
TEST(MD5Stream, PiecesDigestAsTheWhole) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    MD5Stream pieces;
    // 43 characters in pieces of 7 leave a last piece of 1, because substr clamps at the end.
    for (std::size_t at = 0; at < text.size(); at += 7) pieces.Add(std::string_view(text).substr(at, 7));
    EXPECT_EQ(pieces.Hex(), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(MD5Hex(text), "9e107d9d372bb6826bd81d3542a419d6");
    MD5Stream nothing;
    // A stream with nothing added gives the same digest as the empty file above.
    EXPECT_EQ(nothing.Hex(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace qv::beatmap

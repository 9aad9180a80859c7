// Hostile input: a 100 MB line, absurd lengths and slide counts across a
// whole file, and every input the fuzzer once crashed on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "beatmap/beatmap.h"
#include "beatmap/limits.h"
#include "beatmap/osz.h"
#include "beatmap/slider_path.h"
#include "support/sanitizers.h"

namespace qv::beatmap {
namespace {

namespace fs = std::filesystem;

// Returns each note's Time in order, so a test can see which notes survived parsing.
std::vector<std::int64_t> times(const Beatmap& b) {
    std::vector<std::int64_t> out;
    for (const auto& n : b.Notes) out.push_back(n.Time);
    return out;
}

TEST(HostileInput, HundredMegabyteLineIsReadPast) {
    // The second hit object is a slider whose curve field is grown below to about 100 MB.
    std::string osu = "[HitObjects]\n1,1,50,1,0\n1,1,100,2,0,B|";
    // 100 << 20 is 104,857,600 bytes.
    const std::size_t huge = 100u << 20;
    osu.reserve(huge + 64);
    while (osu.size() < huge) osu += "1:1|";
    // Expecting {50, 200} shows that the whole oversized line is dropped and reading goes on at
    // the next line.
    std::string withNext = osu + "\n1,1,200,1,0\n";

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(times(ParseOSUData(withNext)), (std::vector<std::int64_t>{50, 200}));
    // Unterminated at the end of the data, too.
    EXPECT_EQ(times(ParseOSUData(osu)), (std::vector<std::int64_t>{50}));

    // The pid in the name keeps parallel runs from writing the same temporary file.
    const fs::path p = fs::temp_directory_path() / ("qv_huge_line_" + std::to_string(::getpid()) + ".osu");
    std::ofstream(p, std::ios::binary) << withNext;
    auto fromFile = ParseOSU(p.string());
    // Removed before the ASSERT, so a failed parse does not leave a 100 MB file behind.
    fs::remove(p);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(times(*fromFile), (std::vector<std::int64_t>{50, 200}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, qv::testing::RunawayBound(std::chrono::seconds(20)));

    // An oversized metadata line leaves Title empty, yet the Artist line after it is still read.
    BeatmapMetadata m = ParseOSUMetadataData("[Metadata]\nTitle:" + std::string(huge, 'x') + "\nArtist:A\n");
    EXPECT_EQ(m.Title, "");
    EXPECT_EQ(m.Artist, "A");
}

TEST(HostileInput, AbsurdSlidersAcrossAWholeFileStayBounded) {
    std::string osu = "[HitObjects]\n";
    for (int i = 0; i < 20000; ++i) {
        // Each line claims the largest int64 as its slide count and 1e308 as its length, on 20000
        // sliders.
        osu += "0,0," + std::to_string(i) + ",2,0,B|300:0|300:300|0:300,9223372036854775807,1e308\n";
    }
    auto t0 = std::chrono::steady_clock::now();
    Beatmap b = ParseOSUData(osu);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, qv::testing::RunawayBound(std::chrono::seconds(20)));
    ASSERT_EQ(b.Notes.size(), 20000u);
    std::int64_t points = 0, edges = 0;
    for (std::size_t i = 0; i < b.Notes.size(); ++i) {
        // These per-slider caps are checked for each note, while the sums below are checked
        // against the map-wide caps.
        EXPECT_LE(b.SliderPath(i).size(), std::size_t(kMaxSliderPathPoints));
        EXPECT_LE(b.Notes[i].EdgeMasks.size(), std::size_t(kMaxSliderEdges));
        points += std::int64_t(b.SliderPath(i).size());
        edges += std::int64_t(b.Notes[i].EdgeMasks.size());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, qv::testing::RunawayBound(std::chrono::seconds(20)));
    EXPECT_LE(points, kMaxBeatmapPathPoints);
    EXPECT_LE(edges, kMaxBeatmapEdges);
    // The first sliders are whole within their own cap; once the map's budget
    // is spent the rest get nothing.
    EXPECT_EQ(b.SliderPath(0).size(), std::size_t(kMaxSliderPathPoints));
    EXPECT_TRUE(b.SliderPath(b.Notes.size() - 1).empty());
    EXPECT_EQ(b.Notes[0].EdgeMasks.size(), std::size_t(kMaxSliderEdges));
    // The cap limits the path and the edges built from the slide count, not the stored count
    // itself.
    EXPECT_EQ(b.Notes[0].Repeat, 9223372036854775807);
}

TEST(HostileInput, ManyTimingPointsAndNotesStayLinear) {
    std::string osu = "[TimingPoints]\n";
    // One timing point every 3 ms with volume i % 100, and each note 1 ms after its point, so each
    // note takes its volume from the point just before it.
    for (int i = 0; i < 100000; ++i) osu += std::to_string(i * 3) + ",-100,4,1,0," + std::to_string(i % 100) + ",0,0\n";
    osu += "[HitObjects]\n";
    for (int i = 0; i < 100000; ++i) osu += "1,1," + std::to_string(i * 3 + 1) + ",1,0\n";
    auto t0 = std::chrono::steady_clock::now();
    Beatmap b = ParseOSUData(osu);
    // Five seconds for 100000 notes and points would fail if each note searched all the timing
    // points.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, qv::testing::RunawayBound(std::chrono::seconds(5)));
    ASSERT_EQ(b.Notes.size(), 100000u);
    // For note 12345 the volume is 45; the ternary expects a timing volume of 0 to read back as
    // 100.
    EXPECT_EQ(b.Notes[12345].SampleVolume, 12345 % 100 == 0 ? 100 : 12345 % 100);
}

// The fuzzers' seed inputs and every input that once crashed or hung a
// reader (fixtures/crashes), through both readers and the archive import.
TEST(HostileInput, FuzzSeedsAndFindingsStayFixed) {
    // QV_FIXTURE_DIR and QV_SOURCE_DIR are paths supplied when the test is built.
    const fs::path dirs[] = {fs::path(QV_FIXTURE_DIR) / "crashes", fs::path(QV_SOURCE_DIR) / "fuzz/corpus/osu",
                             fs::path(QV_SOURCE_DIR) / "fuzz/corpus/osz"};
    int seen = 0;
    for (const auto& dir : dirs) {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (!e.is_regular_file() || e.path().filename() == "README") continue;
            ++seen;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string data = ss.str();
            SCOPED_TRACE(e.path().string());
            Beatmap b = ParseOSUData(data);
            ParseOSUMetadataData(data);
            for (std::size_t i = 0; i < b.Notes.size(); ++i) {
                EXPECT_LE(b.SliderPath(i).size(), std::size_t(kMaxSliderPathPoints));
                // The notes must come out ordered by time whatever order the input had.
                if (i > 0) { EXPECT_LE(b.Notes[i - 1].Time, b.Notes[i].Time); }
            }
            // As an archive: nothing may land beside the set's folder.
            const fs::path tmp = fs::temp_directory_path() / ("qv_fixture_" + std::to_string(::getpid()));
            // Clears what an earlier run with the same pid may have left.
            fs::remove_all(tmp);
            fs::create_directories(tmp);
            fs::copy_file(e.path(), tmp / "x.osz");
            (void)ExtractAndUploadOSZInDir(tmp.string(), "", "");
            for (const auto& left : fs::directory_iterator(tmp)) {
                const auto name = left.path().filename();
                // The only entries allowed are the folder "x" and the renamed "x.osz.failed";
                // anything else means the archive wrote outside its folder.
                EXPECT_TRUE(name == "x" || name == "x.osz.failed") << name;
            }
            fs::remove_all(tmp);
        }
    }
    // Fails if the directories were empty or missing files, which would otherwise let every check
    // pass with nothing tested.
    EXPECT_GE(seen, 7);
}

}  // namespace
}  // namespace qv::beatmap

// The built-in demo set: its charts parse with our reader, sit on the
// song's beats (in the file and in the decoded song), carry one kiai
// section and one break, and can be played through to a full score.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/demo_set.h"
#include "assets/embedded.h"
#include "audio/decoder.h"
#include "audio/sfx.h"
#include "beatmap/beatmap.h"
#include "core/atomic_file.h"
#include "game/play/sim.h"
#include "game/play/sliders.h"
#include "game/play/start.h"

namespace qv::assets {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBeatMs = 500;

std::string demoBytes(std::string_view name) {
    for (const auto& f : DemoFiles())
        if (f.name == name) return std::string(reinterpret_cast<const char*>(f.data.data()), f.data.size());
    ADD_FAILURE() << "no embedded " << name;
    return {};
}

struct Level {
    const char* file;
    const char* version;
    std::int64_t grid;  // every note starts and ends on a multiple of this
};
const Level kLevels[] = {
    {"demo/easy.osu", "Easy", kBeatMs},
    {"demo/normal.osu", "Normal", kBeatMs},
    {"demo/hard.osu", "Hard", kBeatMs / 2},
};

TEST(DemoCharts, ParseAsStandardMapsOnTheBeatGrid) {
    for (const auto& l : kLevels) {
        SCOPED_TRACE(l.file);
        const std::string text = demoBytes(l.file);
        auto meta = beatmap::ParseOSUMetadataData(text);
        EXPECT_EQ(meta.Version, l.version);
        EXPECT_EQ(meta.Title, "First Light");
        EXPECT_EQ(meta.AudioFilename, "audio.mp3");
        EXPECT_EQ(meta.BackgroundPath, "background.png");
        EXPECT_EQ(meta.Mode, 0);

        beatmap::Beatmap bm = beatmap::ParseOSUData(text);
        ASSERT_GE(bm.Notes.size(), 40u);
        EXPECT_GT(std::count_if(bm.Notes.begin(), bm.Notes.end(), [](auto& n) { return n.IsSlider; }), 3);
        ASSERT_FALSE(bm.Timing.empty());
        EXPECT_EQ(bm.Timing.front().MsPerBeat, double(kBeatMs));

        std::int64_t prevEnd = -kBeatMs;
        for (const auto& n : bm.Notes) {
            const std::int64_t end = play::sliderEndTime(n);
            SCOPED_TRACE(n.Time);
            EXPECT_EQ(n.Time % l.grid, 0);
            EXPECT_EQ(end % l.grid, 0);
            // One thing at a time on the lane, with room to breathe.
            EXPECT_GE(n.Time - prevEnd, kBeatMs / 2);
            EXPECT_GE(n.X, 32);
            EXPECT_LE(n.X, 480);
            prevEnd = end;
        }
        // The song (64 s) outlasts the last note.
        EXPECT_LE(prevEnd, 60000);
    }
}

TEST(DemoCharts, OneKiaiSectionAndOneBreakWithoutNotes) {
    for (const auto& l : kLevels) {
        SCOPED_TRACE(l.file);
        beatmap::Beatmap bm = beatmap::ParseOSUData(demoBytes(l.file));
        ASSERT_EQ(bm.Breaks.size(), 1u);
        const auto& br = bm.Breaks.front();
        EXPECT_GE(br.EndTime - br.StartTime, 5000);
        for (const auto& n : bm.Notes) {
            EXPECT_FALSE(n.Time >= br.StartTime && n.Time <= br.EndTime) << n.Time;
            EXPECT_FALSE(n.Time < br.StartTime && play::sliderEndTime(n) > br.StartTime) << n.Time;
        }

        // Kiai switches on once and off once; the play flashes on its beats.
        int switchesOn = 0;
        bool on = false;
        for (const auto& t : bm.Timing) {
            if (t.Kiai && !on) ++switchesOn;
            on = t.Kiai;
        }
        EXPECT_EQ(switchesOn, 1);
        EXPECT_FALSE(on);
        auto beats = play::buildKiaiBeats(bm).Expand();
        ASSERT_GE(beats.size(), 16u);
        for (auto b : beats) EXPECT_EQ(b % kBeatMs, 0) << b;
        // Notes are played during it.
        auto inKiai = std::count_if(bm.Notes.begin(), bm.Notes.end(),
                                    [&](auto& n) { return n.Time >= beats.front() && n.Time <= beats.back(); });
        EXPECT_GT(inKiai, 10);
    }
}

// Presses each note at its own time with the cursor on its column, holds
// sliders to their end: every note must come out Perfect. Autoplay too.
TEST(DemoCharts, PlayThroughToAFullScore) {
    for (const auto& l : kLevels) {
        SCOPED_TRACE(l.file);
        beatmap::Beatmap bm = beatmap::ParseOSUData(demoBytes(l.file));
        std::vector<play::ScriptEvent> script;
        using K = play::ScriptEvent::Kind;
        auto at = [](std::int64_t ms, K kind, double x = 0) { return play::ScriptEvent{ms, ms * 1000, kind, x}; };
        bool k1 = true;
        for (const auto& n : bm.Notes) {
            script.push_back(at(n.Time - 100, K::Cursor, double(n.X)));
            script.push_back(at(n.Time, k1 ? K::K1Down : K::K2Down));
            // Held a little past a slider's end: a release on its last tick drops it.
            script.push_back(at(n.IsSlider ? play::sliderEndTime(n) + 20 : n.Time + 40, k1 ? K::K1Up : K::K2Up));
            k1 = !k1;
        }
        std::stable_sort(script.begin(), script.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
        play::SimOptions opts;
        play::SimResult r = play::RunPlay(bm, opts, script);
        EXPECT_EQ(r.miss, 0);
        EXPECT_EQ(r.good, 0);
        EXPECT_EQ(std::size_t(r.perfect), bm.Notes.size());
        EXPECT_FALSE(r.failed);

        play::SimOptions autoOpts;
        ASSERT_TRUE(play::EnableMods(autoOpts.mods, std::vector<std::string>{"AUTO"}));
        play::SimResult a = play::RunPlay(bm, autoOpts, {});
        EXPECT_DOUBLE_EQ(a.accuracy, 100.0);
        EXPECT_EQ(a.miss, 0);
    }
}

// The decoded song has a drum hit on every note of the easy chart, starting
// within a few ms of it. An encoder delay left in (about 25 ms) or a chart
// off the grid shows here.
TEST(DemoSong, DrumsLandOnTheNotes) {
    std::string mp3 = demoBytes("demo/audio.mp3");
    const std::vector<std::uint8_t> bytes(mp3.begin(), mp3.end());
    auto dec = audio::Decoder::OpenMemory(bytes, audio::Codec::Mp3, "audio.mp3");
    ASSERT_TRUE(dec) << dec.error().what();
    const double seconds = double((*dec)->Len()) / (*dec)->format().sampleRate;
    EXPECT_GE(seconds, 60);
    EXPECT_LE(seconds, 90);
    // The song's first minute, decoded as the game decodes it.
    auto buf = audio::DecodeToBuffer(bytes, audio::Codec::Mp3, "audio.mp3");
    ASSERT_TRUE(buf) << buf.error().what();

    // Energy in steps of 2 ms (88.2 frames each).
    std::vector<double> energy((*buf)->Len() * 10 / 882);
    for (std::size_t k = 0; k < energy.size(); ++k) {
        double e = 0;
        for (std::size_t i = k * 882 / 10; i < (k + 1) * 882 / 10; ++i) {
            auto f = (*buf)->At(i);
            e += f[0] * f[0] + f[1] * f[1];
        }
        energy[k] = e;
    }
    beatmap::Beatmap bm = beatmap::ParseOSUData(demoBytes("demo/easy.osu"));
    std::vector<int> offsets;
    for (const auto& n : bm.Notes) {
        // The onset: the first 2 ms step near the note whose level is well
        // above the level just before it.
        const std::int64_t centre = n.Time / 2;  // in hops
        double before = 0;
        for (std::int64_t k = centre - 20; k < centre - 5; ++k) before += energy[std::size_t(k)] / 15;
        std::int64_t onset = -1;
        for (std::int64_t k = centre - 15; k <= centre + 15 && onset < 0; ++k)
            if (std::size_t(k) < energy.size() && energy[std::size_t(k)] > 3 * before) onset = k;
        ASSERT_GE(onset, 0) << n.Time;
        offsets.push_back(int(onset * 2 - n.Time));
    }
    std::sort(offsets.begin(), offsets.end());
    const int median = offsets[offsets.size() / 2];
    EXPECT_LE(std::abs(median), 4) << "median onset offset " << median << " ms";
    // Most notes have their hit within 6 ms (a crescendo into a note can
    // rise early).
    auto close = std::count_if(offsets.begin(), offsets.end(), [](int o) { return std::abs(o) <= 6; });
    EXPECT_GE(double(close), 0.8 * double(offsets.size())) << ::testing::PrintToString(offsets);
}

struct ScratchDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qv-demo-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ScratchDir, WritesASetFolderThatParsesFromDisk) {
    auto w = WriteDemoSet((dir / "beatmaps").string());
    ASSERT_TRUE(w) << w.error().what();
    const fs::path folder = dir / "beatmaps" / kDemoSetFolder;
    EXPECT_EQ(w->folder, folder.string());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "beatmaps")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{std::string(kDemoSetFolder)}) << "no temporary folder left";

    std::set<std::string> versions;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".osu") continue;
        auto bm = beatmap::ParseOSU(e.path().string());
        ASSERT_TRUE(bm);
        EXPECT_TRUE(fs::is_regular_file(folder / bm->AudioFilename));
        EXPECT_TRUE(fs::is_regular_file(folder / bm->BackgroundPath));
        versions.insert(beatmap::ParseOSUMetadata(e.path().string())->Version);
    }
    EXPECT_EQ(versions, (std::set<std::string>{"Easy", "Normal", "Hard"}));
    EXPECT_TRUE(fs::is_regular_file(folder / "Quorvel - First Light (Quorvel) [Hard].osu"));

    // Again over a damaged set: the files are put back whole.
    ASSERT_TRUE(WriteFileAtomic((folder / "audio.mp3").string(), "x"));
    fs::remove(folder / "Quorvel - First Light (Quorvel) [Easy].osu");
    ASSERT_TRUE(WriteDemoSet((dir / "beatmaps").string()));
    EXPECT_EQ(fs::file_size(folder / "audio.mp3"), demoBytes("demo/audio.mp3").size());
    EXPECT_TRUE(fs::is_regular_file(folder / "Quorvel - First Light (Quorvel) [Easy].osu"));
}

TEST_F(ScratchDir, AnUnwritablePlaceIsAnError) {
    fs::create_directories(dir);
    ASSERT_TRUE(WriteFileAtomic((dir / "file").string(), "x"));
    auto w = WriteDemoSet((dir / "file" / "beatmaps").string());
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().what().find("file"), std::string::npos) << w.error().what();
}

}  // namespace
}  // namespace qv::assets

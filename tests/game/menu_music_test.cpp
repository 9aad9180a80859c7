/*
 * Tests for the menu music service on its own. A MenuMusic is given a library and a fake opener.
 * The opener records every open and close, can fail chosen paths and sets song lengths. Songs play
 * into an audio engine whose manual backend lets tests pull mixed samples. Time is passed in
 * explicitly as T(seconds), so song ends, pauses and replacements are checked at exact instants.
 * Inline mode opens songs in the calling thread, while the threaded test sees loads finish in the
 * background and take effect only at Adopt. The last test writes a real WAV file to check
 * OpenSongFile's seeking and rate conversion.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "game/services/menu_music.h"
#include "support/const_stream.h"

namespace qv::game {
namespace {

using namespace std::chrono_literals;

using testsupport::ConstStream;

// Songs that "open" by name: every open and close is recorded; a path in
// `broken` fails; `seconds` gives a length (default 100 s at 44100 Hz).
struct FakeFiles {
    std::vector<std::pair<std::string, int>> opened;  // path, seek seconds
    std::vector<std::string> closed;
    // Opening any of these paths fails, but the attempt is still recorded in opened.
    std::set<std::string> broken;
    // Per-path lengths in seconds. Any other path lasts 100 s.
    std::map<std::string, double> seconds;

    SongOpener opener() {
        return [this](const std::string& path, int seek) -> Result<OpenedSong> {
            opened.push_back({path, seek});
            // A failed open records the attempt but never a close.
            if (broken.contains(path)) return Fail("cannot open {}", path);
            double len = seconds.contains(path) ? seconds[path] : 100.0;
            OpenedSong s;
            s.rate = 44100;
            s.lengthFrames = std::int64_t(len * s.rate);
            s.stream = std::make_shared<ConstStream>(1.0, s.lengthFrames);
            // Each song's close records its path, so tests can check that files are closed when
            // songs stop or are replaced.
            s.close = [this, path] { closed.push_back(path); };
            return s;
        };
    }
};

// Title is only the folder name. Difficulties are grouped into a set by the folder part of Path.
library::BeatmapInfo entry(std::string folder, std::string version, std::string audio = "song.mp3") {
    library::BeatmapInfo i;
    i.Path = "beatmaps/" + folder + "/" + version + ".osu";
    i.Version = std::move(version);
    i.AudioFilename = std::move(audio);
    i.Title = folder;
    return i;
}

// n folders "S0".."S{n-1}" with one difficulty each.
std::vector<library::BeatmapInfo> folders(int n) {
    std::vector<library::BeatmapInfo> v;
    for (int i = 0; i < n; ++i) v.push_back(entry("S" + std::to_string(i), "Normal"));
    return v;
}

// T(s) is s seconds after a fixed base, so instants compare exactly by value.
TimePoint T(double seconds) { return TimePoint(std::chrono::hours(5)) + Ms(seconds * 1000); }

struct MusicTest : ::testing::Test {
    FakeFiles files;
    // The manual backend plays nothing by itself. Tests pull samples from it to read what the
    // mixer produces.
    audio::EnginePtr engine = audio::NewAudioEngine(100, std::make_unique<audio::ManualBackend>());
    MenuMusic music{engine};

    MusicTest() { music.Configure(files.opener(), MenuMusic::Mode::Inline, 7); }
    // The set folder of the song at bgmIdx, looked up in the test's own copy of the library.
    std::string playingFolder() const { return SetFolder(lib[std::size_t(music.bgmIdx)].Path); }
    void setLibrary(std::vector<library::BeatmapInfo> v) {
        // The test keeps its own copy so the indices the music reports can be checked against
        // entries.
        lib = std::move(v);
        music.SetLibrary(lib);
    }
    std::vector<library::BeatmapInfo> lib;
};

TEST_F(MusicTest, SongOfAFolder) {
    struct Case {
        std::vector<std::string> versions;
        std::string want;
    };
    // A version naming Normal beats one naming Hard. Hard is found in any case (HARDCORE). With
    // neither present, the first difficulty of the set wins.
    const Case cases[] = {
        {{"Easy", "Insane", "Hard"}, "Hard"},
        {{"Beginner", "Expert"}, "Beginner"},
        {{"Easy", "HARDCORE"}, "HARDCORE"},
        {{"Insane", "Light Normal", "Hard"}, "Light Normal"},
        {{"Another"}, "Another"},
    };
    for (const auto& c : cases) {
        // An unrelated first entry shows that the result is a position in the whole library, at
        // least 1, not a position within the set.
        std::vector<library::BeatmapInfo> v = {entry("Other", "Hard")};  // another folder first
        for (const auto& name : c.versions) v.push_back(entry("Set", name));
        setLibrary(v);
        int i = music.pickIndexFromDir("beatmaps/Set");
        ASSERT_GE(i, 1);
        EXPECT_EQ(lib[std::size_t(i)].Version, c.want);
    }
    // A folder without entries gives -1.
    EXPECT_EQ(music.pickIndexFromDir("beatmaps/Missing"), -1);
}

TEST_F(MusicTest, GroupsFollowLibraryOrderAndTheShuffleCoversEveryFolderOnce) {
    auto v = folders(6);
    v.insert(v.begin() + 2, entry("S0", "Hard"));  // a second difficulty of S0, later in the list
    setLibrary(v);
    // Groups map a set folder to its library indices in library order. S0 has its Normal at 0 and
    // its Hard, inserted later, at 2.
    EXPECT_EQ(music.bgmGroups.at("beatmaps/S0"), (std::vector<int>{0, 2}));
    // Seven entries in six folders give six groups.
    ASSERT_EQ(music.bgmGroupOrder.size(), 6u);

    std::set<std::vector<std::string>> orders;
    for (int round = 0; round < 6; ++round) {
        // Each rebuild reshuffles the order and resets the position to 0.
        music.rebuildMenuGroups();
        EXPECT_EQ(music.bgmGroupIdx, 0);
        orders.insert(music.bgmGroupOrder);
        // Walking the order with Next plays every folder once before any repeats.
        std::vector<std::string> heard;
        music.playMenuGroupAt(T(0), 0);
        for (int k = 0; k < 6; ++k) {
            heard.push_back(playingFolder());
            music.nextMenuSong(T(k));
        }
        EXPECT_EQ(heard, music.bgmGroupOrder);
        EXPECT_EQ(playingFolder(), heard.front()) << "the seventh song starts the order again";
    }
    EXPECT_GT(orders.size(), 1u) << "each rebuild shuffles afresh";
}

TEST_F(MusicTest, PreviousAndNextWrapAtTheEnds) {
    setLibrary(folders(4));
    const auto order = music.bgmGroupOrder;
    struct Case {
        int from;
        bool next;
        int want;
    };
    const Case cases[] = {{3, true, 0}, {0, false, 3}, {1, true, 2}, {2, false, 1}};
    for (const auto& c : cases) {
        music.playMenuGroupAt(T(0), c.from);
        if (c.next) music.nextMenuSong(T(1));
        else music.prevMenuSong(T(1));
        EXPECT_EQ(music.bgmGroupIdx, c.want) << c.from << (c.next ? " next" : " previous");
        EXPECT_EQ(playingFolder(), order[std::size_t(c.want)]);
    }
    // Positions out of range wrap the same way.
    music.playMenuGroupAt(T(0), -1);
    // In a four-folder order, -1 wraps to 3 and 4 wraps to 0.
    EXPECT_EQ(music.bgmGroupIdx, 3);
    music.playMenuGroupAt(T(0), 4);
    EXPECT_EQ(music.bgmGroupIdx, 0);
}

TEST_F(MusicTest, ASongIsReplacedAfterItsWholeSeconds) {
    setLibrary(folders(3));
    for (const auto& e : lib) files.seconds[SetFolder(e.Path) + "/song.mp3"] = 95.7;
    music.advance(T(0));  // no song: a folder at a random position
    ASSERT_TRUE(music.HasMenuSong());
    const int pos = music.bgmGroupIdx;
    // A song of 95.7 s counts as 95 whole seconds, so its end is 95 s after it started.
    EXPECT_EQ(music.bgmEnd, T(95));
    music.advance(T(95));
    EXPECT_EQ(music.bgmGroupIdx, pos) << "not before its end";
    // Only a time strictly after the end replaces the song. The next song starts at that moment
    // and ends 95 s later.
    music.advance(T(95.001));
    EXPECT_EQ(music.bgmGroupIdx, (pos + 1) % 3);
    EXPECT_EQ(music.bgmEnd, T(95.001 + 95));
}

TEST_F(MusicTest, PausingKeepsTheTimeLeft) {
    setLibrary(folders(2));
    music.playMenuGroupAt(T(0), 0);
    ASSERT_EQ(music.bgmEnd, T(100));
    music.togglePause(T(90));  // 10 s before the end
    EXPECT_TRUE(music.bgmPaused);
    music.advance(T(120));
    EXPECT_EQ(music.bgmGroupIdx, 0) << "a paused song is not replaced";
    music.togglePause(T(150));  // a minute later
    EXPECT_FALSE(music.bgmPaused);
    // Resumed at 150 with 10 s still left, the song's end moves to 160.
    EXPECT_EQ(music.bgmEnd, T(160));
    music.advance(T(159.999));
    EXPECT_EQ(music.bgmGroupIdx, 0);
    music.advance(T(160.001));
    EXPECT_EQ(music.bgmGroupIdx, 1);
}

TEST_F(MusicTest, AFailedSongLeavesTheMusicAsItWasAndTheNextTickTriesOn) {
    setLibrary(folders(3));
    music.playMenuGroupAt(T(0), 0);
    const std::string playing = playingFolder();
    const int idx = music.bgmIdx;
    // Every folder except the playing one gets a song that fails to open.
    for (const auto& e : lib)
        if (SetFolder(e.Path) != playing) files.broken.insert(SetFolder(e.Path) + "/song.mp3");
    music.nextMenuSong(T(1));
    EXPECT_EQ(music.bgmGroupIdx, 1) << "the position moves anyway";
    EXPECT_EQ(music.bgmIdx, idx);
    EXPECT_EQ(music.bgmEnd, T(100)) << "the old song plays on";
    EXPECT_TRUE(files.closed.empty());
    // Past its end, each tick tries one folder further until one loads.
    files.opened.clear();
    // At 100.5 the third position fails. At 100.6 the order wraps to position 0, the only folder
    // that opens. Its 100 s run then ends at 200.6.
    music.advance(T(100.5));
    music.advance(T(100.6));
    EXPECT_EQ(files.opened.size(), 2u);
    EXPECT_EQ(music.bgmGroupIdx, 0) << "the third folder failed too; the order wrapped to the first";
    EXPECT_EQ(music.bgmEnd, T(200.6));
}

TEST_F(MusicTest, AReplacedLibraryKeepsTheIndexInRange) {
    setLibrary(folders(6));
    music.playMenuSongAt(T(0), 5);
    ASSERT_EQ(music.bgmIdx, 5);

    // The playing song is still there at another index: the index follows it.
    auto moved = folders(6);
    // Rotating by 5 puts S5, the playing song, at index 0.
    std::rotate(moved.begin(), moved.begin() + 5, moved.end());
    setLibrary(moved);
    EXPECT_EQ(music.bgmIdx, 0);
    EXPECT_EQ(lib[0].Path, "beatmaps/S5/Normal.osu");

    // A smaller library without it: brought into range.
    music.playMenuSongAt(T(0), 4);
    // S4 is not in the two-folder library, so the index is only clamped into range.
    setLibrary(folders(2));
    EXPECT_GE(music.bgmIdx, 0);
    EXPECT_LT(music.bgmIdx, 2);
    for (const auto& [folder, idx] : music.bgmGroups)
        for (int i : idx) EXPECT_LT(i, 2);
    EXPECT_EQ(music.bgmGroupOrder.size(), 2u);

    // An empty library leaves index 0, no play order, and ticks and Next that find nothing to
    // play.
    setLibrary({});
    EXPECT_EQ(music.bgmIdx, 0);
    EXPECT_TRUE(music.bgmGroupOrder.empty());
    music.advance(T(500));  // nothing to play, nothing breaks
    music.nextMenuSong(T(500));
}

TEST_F(MusicTest, StoppedSongsLeaveTheMixerAndCloseTheirFiles) {
    setLibrary(folders(2));
    music.playMenuGroupAt(T(0), 0);
    ASSERT_EQ(engine->mixer->Len(), 1u);
    music.nextMenuSong(T(1));
    EXPECT_EQ(engine->mixer->Len(), 1u) << "the previous song was detached, not left silent";
    // Moving on closed the first song's file.
    EXPECT_EQ(files.closed.size(), 1u);
    music.stopMenuSong();
    EXPECT_FALSE(music.HasMenuSong());
    EXPECT_EQ(engine->mixer->Len(), 0u);
    EXPECT_EQ(files.closed.size(), 2u);
    music.stopMenuSong();  // twice is harmless
    EXPECT_EQ(files.closed.size(), 2u);
}

TEST_F(MusicTest, MenuSongsPlayAtAQuarterOfFullLevel) {
    setLibrary(folders(1));
    music.playMenuGroupAt(T(0), 0);
    auto* backend = static_cast<audio::ManualBackend*>(engine->sink.get());
    auto out = backend->Pull(64);
    // The fake streams a constant 1.0, so the first sample equals the menu level, 0.25, times the
    // master gain for 100.
    EXPECT_NEAR(out[0], 0.25 * audio::MasterGain(100), 1e-6);

    music.togglePause(T(1));
    out = backend->Pull(64);
    // A paused menu song contributes silence.
    EXPECT_EQ(out[0], 0.0f);
    music.togglePause(T(2));
    out = backend->Pull(64);
    EXPECT_NEAR(out[0], 0.25 * audio::MasterGain(100), 1e-6);
}

TEST_F(MusicTest, PreviewStartsThirtySecondsInOncePerSet) {
    setLibrary({});
    auto a1 = entry("A", "Easy", "a.ogg"), a2 = entry("A", "Hard", "a.ogg"), b = entry("B", "Normal", "b.mp3");
    music.playPreview(a1);
    ASSERT_EQ(files.opened.size(), 1u);
    // Previews open the entry's own audio file 30 s in.
    EXPECT_EQ(files.opened[0], (std::pair<std::string, int>{"beatmaps/A/a.ogg", 30}));
    EXPECT_TRUE(music.PreviewPlaying());
    auto* backend = static_cast<audio::ManualBackend*>(engine->sink.get());
    EXPECT_NEAR(backend->Pull(16)[0], audio::MasterGain(100), 1e-6) << "previews play at full level";

    music.playPreview(a2);  // another difficulty of the same set
    music.playPreview(a1);
    EXPECT_EQ(files.opened.size(), 1u);

    music.playPreview(b);
    ASSERT_EQ(files.opened.size(), 2u);
    EXPECT_EQ(files.opened[1].first, "beatmaps/B/b.mp3");
    // Switching to set B closed A's file and nothing else, leaving one stream in the mixer.
    EXPECT_EQ(files.closed, (std::vector<std::string>{"beatmaps/A/a.ogg"}));
    EXPECT_EQ(engine->mixer->Len(), 1u);

    // Leaving song select silences it; coming back to the same set does not restart it.
    music.stopPreview();
    EXPECT_FALSE(music.PreviewPlaying());
    EXPECT_EQ(engine->mixer->Len(), 0u);
    music.playPreview(b);
    EXPECT_EQ(files.opened.size(), 2u);

    // A set whose song does not open is remembered as previewed all the same.
    files.broken.insert("beatmaps/C/c.mp3");
    auto c = entry("C", "Normal", "c.mp3");
    music.playPreview(c);
    music.playPreview(c);
    // C was opened only once: the failed attempt still marks the set as previewed, so the second
    // call does nothing.
    EXPECT_EQ(files.opened.size(), 3u);
    EXPECT_FALSE(music.PreviewPlaying());
}

TEST(MenuMusicThreaded, LoadsArriveAtTheNextAdoptAndStaleOnesAreDropped) {
    FakeFiles files;
    // No engine is given. Only loading state, song ends and closes are checked.
    MenuMusic music(nullptr);
    music.Configure(files.opener(), MenuMusic::Mode::Threaded, 3);
    auto lib = folders(3);
    music.SetLibrary(lib);

    music.playMenuGroupAt(T(0), 1);
    // The load runs in the background: the song is loading but not yet present.
    EXPECT_TRUE(music.MenuLoading());
    EXPECT_FALSE(music.HasMenuSong());
    // WaitIdle returns once the load has finished, and the song only takes over at Adopt.
    music.WaitIdle();
    music.Adopt(T(0.002));
    EXPECT_TRUE(music.HasMenuSong());
    EXPECT_FALSE(music.MenuLoading());
    // The 100 s end counts from the adopt time, 0.002, not from the request.
    EXPECT_EQ(music.bgmEnd, T(100.002));

    // Leaving the menu while a song loads: it never starts, and its file is closed.
    music.nextMenuSong(T(1));
    music.stopMenuSong();
    music.WaitIdle();
    music.Adopt(T(1.001));
    EXPECT_FALSE(music.HasMenuSong());
    // Both files end up closed: the song that was playing and the load that went stale.
    EXPECT_EQ(files.closed.size(), 2u);
}

// A mono 16-bit WAV of `seconds` at `rate`: silence, then a constant after `markAt` seconds.
void writeWav(const std::string& path, int rate, int seconds, int markAt) {
    // For example, 32 s at 8000 Hz gives 256000 frames of 2 bytes, 512000 bytes of data.
    const std::uint32_t frames = std::uint32_t(rate * seconds), bytes = frames * 2;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size counts everything after this field: the remaining 36 header bytes plus the
    // data.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    // A 16-byte fmt chunk follows. It holds PCM format 1, one channel, the rate, a byte rate of 2
    // bytes a frame, a block align of 2 and 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    // Samples are 0 before the mark and 16384, half of 16-bit full scale, from it on.
    for (std::uint32_t i = 0; i < frames; ++i) u16(i >= std::uint32_t(markAt * rate) ? 16384 : 0);
}

TEST(OpenSongFile, SeeksAndConvertsToTheEngineRate) {
    namespace fs = std::filesystem;
    // The process id keeps the directory apart from concurrent test runs.
    const fs::path dir = fs::temp_directory_path() / ("qv-songfile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string wav = (dir / "song.wav").string();
    writeWav(wav, 8000, 32, 30);  // the mark starts exactly where a preview starts

    auto whole = OpenSongFile(wav, 0);
    ASSERT_TRUE(whole) << whole.error().what();
    EXPECT_EQ(whole->rate, 8000);
    // rate and lengthFrames describe the file itself: 32 s at 8000 Hz.
    EXPECT_EQ(whole->lengthFrames, 32 * 8000);
    std::vector<audio::Frame> buf(4096);
    auto r = whole->stream->Stream(buf);
    ASSERT_GT(r.n, 0u);
    EXPECT_NEAR(buf[0][0], 0.0, 1e-6) << "from the start: silence";
    whole->close();

    auto preview = OpenSongFile(wav, MenuMusic::kPreviewSeekSeconds);
    ASSERT_TRUE(preview);
    auto rest = audio::ReadAll(*preview->stream);
    // A 30 s seek into 32 s leaves 2 s, streamed at 44100 Hz: about 88200 frames.
    EXPECT_NEAR(double(rest.size()), 2 * 44100.0, 50) << "two seconds left, at 44100 Hz";
    // The middle of those 2 s lies past the mark, so it reads 16384 / 32768 = 0.5.
    EXPECT_NEAR(rest[rest.size() / 2][0], 0.5, 0.01) << "30 s in: the mark";
    preview->close();

    auto shortSong = OpenSongFile(wav, 60);  // past the end: no error, nothing to play
    ASSERT_TRUE(shortSong);
    EXPECT_TRUE(audio::ReadAll(*shortSong->stream).size() < 100);

    // A missing file is an error, not an empty stream.
    EXPECT_FALSE(OpenSongFile((dir / "missing.ogg").string(), 0));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::game

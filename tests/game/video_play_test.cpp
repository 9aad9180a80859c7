// The background video inside a play: VideoBG's skip-ahead rule and image,
// then whole plays over a generated video — started at the screen's size,
// drawn dimmed instead of the still picture, held by the pause, stopped by
// a fail or by leaving, and refused or missing videos leaving the still
// picture with the "[VideoBG] start failed:" line and no process behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio/engine.h"
#include "game/game_parts.h"
#include "game/play/clock.h"
#include "play/map_builder.h"
#include "video/video_fixture.h"
#include "support/silent_wav.h"
#include "support/game_harness.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::childPids;
using qv::testing::ManualPacer;
using qv::testing::waitFor;

TEST(VideoLag, SkipsAheadOnlyBeyondTheAllowedLag) {
    struct Case {
        std::int64_t frameIdx, maxLag;
        double songSec, fps;
        std::int64_t want;
    } cases[] = {
        {298, 2, 10, 30, 0},      // 298 + 2 is not below 300
        {297, 2, 10, 30, 300},    // 297 + 2 is: drop frames until frame 300
        {0, 2, 0, 30, 0},
        {0, 2, 0.1, 30, 3},
        {5, 2, -1, 30, 0},        // before the song starts
        {600, 2, 10, 60, 0},      // ahead of the song: never moved back
        {100, 2, 1.75, 60, 105},  // floor(105.0)
        {102, 2, 1.7, 60, 0},     // floor(102.0) == 102
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkipTarget(c.frameIdx, c.maxLag, c.songSec, c.fps), c.want)
            << c.frameIdx << " at " << c.songSec << " s, " << c.fps << " fps";
}

struct VideoFiles : ::testing::Test {
    static inline fs::path dir;
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("qv-videobg-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ASSERT_TRUE(qv::testing::makeCountVideo(dir / "count.mkv", 64, 48, 30, 6));
        ASSERT_TRUE(qv::testing::makeCountVideo(dir / "short.mkv", 64, 48, 30, 0.2));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
};

using VideoBackground = VideoFiles;

TEST_F(VideoBackground, FramesSkipAheadToTheSongAndTheLastStays) {
    ManualClock videoClock;
    ManualPacer pacer(videoClock);
    VideoBG v;
    v.UsePacer(&pacer);
    EXPECT_EQ(v.Update(1), nullptr);  // nothing started
    ASSERT_TRUE(v.Start(dir / "count.mkv", 64, 48, 30, 0).has_value());
    ASSERT_TRUE(v.On());
    ASSERT_TRUE(pacer.WaitForWait(1));  // the first frame is in
    const platform::Image* img = v.Update(0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->Width(), 64);
    EXPECT_EQ(img->Height(), 48);

    // The song is 3 s in: the video's next frame is frame 90, the frames
    // before it dropped.
    ASSERT_NE(v.Update(3.0), nullptr);
    ASSERT_TRUE(pacer.Step());
    img = v.Update(3.0);
    EXPECT_EQ(v.Player()->ShownIndex(), 90);
    EXPECT_EQ(v.Player()->DroppedFrames(), 88);
    EXPECT_EQ(int(img->At(32, 24).r), 89 * 4 % 256);

    // A failed start: the old player is gone, On keeps its value.
    auto bad = v.Start(dir / "count.mkv", 0, 48, 30, 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().what(), "invalid w/h");
    EXPECT_TRUE(v.On());
    EXPECT_EQ(v.Update(3.0), nullptr);
    EXPECT_TRUE(childPids().empty());

    // A short video: once it ends its last frame (number 6, grey 20) stays.
    ASSERT_TRUE(v.Start(dir / "short.mkv", 64, 48, 30, 0).has_value());
    ASSERT_TRUE(waitFor(
        [&] {
            pacer.Release();  // each frame as soon as it is due
            return v.Player()->Closed();
        },
        10s));
    img = v.Update(5.0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(int(img->At(32, 24).r), 20);
    // The reader reaps the ended process itself, just after it marks the
    // player closed.
    EXPECT_TRUE(waitFor([] { return childPids().empty(); }, 10s));

    v.Stop();
    EXPECT_FALSE(v.On());
    EXPECT_EQ(v.Update(5.0), nullptr);
}

// ---- whole plays ----

using qv::testing::WriteSilentWav;

struct VideoPlay : VideoFiles {
    void SetUp() override {
        play = dir / ("play-" + std::to_string(counter++));
        fs::create_directories(play / "beatmaps" / "set");
        oldCwd = fs::current_path();
        fs::current_path(play);
        fs::copy_file(dir / "count.mkv", "beatmaps/set/clip.mkv");
        std::ofstream("outside.mkv") << "x";
        WriteSilentWav("beatmaps/set/song.wav", 44100, 8000);
        // A red still picture, so the video and the still one tell apart.
        platform::Bitmap red(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) red.Set(x, y, {255, 0, 0, 255});
        auto png = platform::EncodePNG(red);
        ASSERT_TRUE(png.has_value());
        std::ofstream("beatmaps/set/bg.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));

        auto backend = std::make_unique<audio::ManualBackend>();
        device = backend.get();
        engine = audio::NewAudioEngine(100, std::move(backend));
        auto settings = std::make_shared<settings::Settings>();
        settings->BackgroundDim = 50;
        g = std::make_unique<Game>(settings, clock, engine);
        Parts(*g).bgVideo.UsePacer(&pacer);  // the video keeps the game's time
        library::BeatmapInfo info;
        info.Path = "beatmaps/set/map.osu";
        g->SetBeatmapInfos({info});
        tick();  // the game takes the library in on its tick
        auto s = platform::Image::Create(320, 240);
        ASSERT_TRUE(s.has_value());
        screen = std::move(*s);
        g->Draw(screen);  // the screen size the video is started at
    }
    void TearDown() override {
        g.reset();
        audio::SetCurrentEngine(nullptr);
        fs::current_path(oldCwd);
        EXPECT_TRUE(childPids().empty());
    }
    void writeMap(const std::string& videoName) {
        std::string text = qv::testing::MapSpec{}.circle(7000).text();
        text.replace(text.find("song.mp3"), 8, "song.wav");
        std::string events = "0,0,\"bg.png\",0,0\n";
        if (!videoName.empty()) events += "Video,0,\"" + videoName + "\"\n";
        text.replace(text.find("[Events]\n") + 9, 0, events);
        std::ofstream("beatmaps/set/map.osu") << text;
    }
    // One millisecond of song, video and game. A millisecond that brings
    // the moment the video's reader waits for ends once the reader has read
    // its next frame and waits again (or stopped at the pause or the end),
    // as though reading took no time: the video keeps in step with the song
    // however slowly this machine reads it.
    void tick(platform::Input in = {}) {
        const std::size_t waits = pacer.Waits();
        const auto due = pacer.Due();
        clock.AdvanceMs(1);
        ++ms;
        if (due && clock.Now() >= *due) {
            ASSERT_TRUE(waitFor(
                [&] {
                    const video::PipePlayer* p = Parts(*g).bgVideo.Player();
                    return pacer.Waits() > waits || Parts(*g).play.paused || !p || p->Closed();
                },
                10s))
                << "the video's reader did not read on";
        }
        std::size_t target = std::size_t((ms * 441 + 9) / 10);
        device->Pull(target - pulled);
        pulled = target;
        g->Update(in);
    }
    // Ticks and draws for a while of song time.
    void playFor(std::chrono::milliseconds song, platform::Input first = {}) {
        for (std::int64_t i = 0; i < song.count(); ++i) {
            tick(i == 0 ? first : platform::Input{});
            g->Draw(screen);
        }
    }
    static platform::Input press(platform::Key k) {
        platform::Input in;
        in.pressed.set(std::size_t(k));
        in.held.set(std::size_t(k));
        return in;
    }
    // A pixel left of the lane, where only the background shows.
    platform::Color probe() { return screen.At(8, 120); }
    // The red still picture under the 50 % dim.
    bool stillPicture() {
        platform::Color c = probe();
        return c.g == 0 && c.b == 0 && std::abs(int(c.r) - 127) <= 2;
    }

    static inline int counter = 0;
    fs::path play, oldCwd;
    ManualClock clock;
    ManualPacer pacer{clock};
    audio::ManualBackend* device = nullptr;
    audio::EnginePtr engine;
    std::unique_ptr<Game> g;
    std::int64_t ms = 0;
    std::size_t pulled = 0;
    platform::Image screen;
};

TEST_F(VideoPlay, PlaysBehindThePlayDimmedAndHeldByThePause) {
    writeMap("clip.mkv");
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    ASSERT_TRUE(Parts(*g).bgVideo.On());
    const video::PipePlayer* p = Parts(*g).bgVideo.Player();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->W(), 320);
    EXPECT_EQ(p->H(), 240);
    EXPECT_EQ(p->FPS(), 30);

    // Until the first frame the red still picture shows, dimmed by half.
    g->Draw(screen);
    if (p->ShownIndex() == 0) {
        EXPECT_TRUE(stillPicture());
    }
    ASSERT_TRUE(pacer.WaitForWait(1));  // the first frame is in

    // A few frames on, the video's frame replaces the still picture, under
    // the 50 % dim.
    playFor(200ms);
    const std::int64_t shown = p->ShownIndex();
    EXPECT_GE(shown, 6);
    platform::Color c = probe();
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.r, c.b);
    EXPECT_NEAR(c.r, int((shown - 1) * 4 % 256) / 2, 2) << "frame " << shown;

    // Escape pauses the play, and the next drawn frame the video: its
    // next frame's moment comes and goes, and the picture stands still
    // under the pause menu.
    ASSERT_TRUE(pacer.Due());
    while (pacer.Due() && clock.Now() + 2ms >= *pacer.Due()) playFor(1ms);  // pause between two frames
    const std::int64_t held = p->ShownIndex();
    playFor(1ms, press(platform::Key::Escape));
    ASSERT_TRUE(Parts(*g).play.paused);
    c = probe();
    const std::size_t waits = pacer.Waits();
    playFor(500ms);
    EXPECT_FALSE(pacer.WaitForWait(waits + 1, 200ms)) << "read on while paused";
    EXPECT_EQ(p->ShownIndex(), held);
    playFor(100ms);
    EXPECT_EQ(probe(), c);

    // Resumed, it continues with the next frame, not the 15 frames of the
    // pause further.
    playFor(1ms, press(platform::Key::Escape));
    ASSERT_FALSE(Parts(*g).play.paused);
    ASSERT_TRUE(pacer.WaitForWait(waits + 1));
    EXPECT_EQ(p->ShownIndex(), held + 1);
}

TEST_F(VideoPlay, FailingStopsTheVideo) {
    writeMap("clip.mkv");
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    ASSERT_EQ(childPids().size(), 1u);
    Parts(*g).play.hp = 0;
    // Failed at the next step of the judgement clock.
    for (int i = 0; i < 5 && Parts(*g).state.gameState != StateFailing; ++i) tick();
    ASSERT_EQ(Parts(*g).state.gameState, StateFailing);
    EXPECT_FALSE(Parts(*g).bgVideo.On());
    EXPECT_TRUE(childPids().empty());
    g->Draw(screen);
    platform::Color c = probe();
    EXPECT_TRUE(c.g == 0 && c.b == 0 && c.r > 0);  // the still picture, under the fail overlay
}

TEST_F(VideoPlay, LeavingThePlayStopsTheVideo) {
    writeMap("clip.mkv");
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    ASSERT_EQ(childPids().size(), 1u);
    playFor(50ms, press(platform::Key::Escape));
    tick(press(platform::Key::Backspace));
    // The fade out still shows the play; once on song select nothing runs.
    for (int i = 0; i < 400 && Parts(*g).state.gameState == StatePlaying; ++i) {
        tick();
        g->Draw(screen);
    }
    ASSERT_EQ(Parts(*g).state.gameState, StateSelect);
    tick();
    EXPECT_FALSE(Parts(*g).bgVideo.On());
    EXPECT_TRUE(childPids().empty());
}

TEST_F(VideoPlay, RefusedNamesStartNothingAndKeepTheStillPicture) {
    for (const char* name : {"../../outside.mkv", "http://127.0.0.1:9/clip.mkv", "concat:clip.mkv|clip.mkv"}) {
        writeMap(name);
        // Read anew: the cache is emptied, and the last play (which points
        // into it) let go first, as the game itself never empties it.
        play::leavePlay(Parts(*g).play);
        Parts(*g).play.beatmap = nullptr;
        Parts(*g).beatmaps.clear();
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[VideoBG] start failed: video \""), std::string::npos) << name << ": " << out;
        EXPECT_FALSE(Parts(*g).bgVideo.On());
        EXPECT_TRUE(childPids().empty()) << name;
        g->Draw(screen);
        EXPECT_TRUE(stillPicture()) << name;
    }
}

TEST_F(VideoPlay, WithoutFfmpegThePlayGoesOnOverTheStillPicture) {
    writeMap("clip.mkv");
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "", 1);
    ::testing::internal::CaptureStdout();
    auto r = testsupport::StartPlayNow(*g);
    std::string out = ::testing::internal::GetCapturedStdout();
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(Parts(*g).state.gameState, StatePlaying);
    EXPECT_NE(out.find("[VideoBG] start failed: exec: \"ffmpeg\": executable file not found in $PATH\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(childPids().empty());
    playFor(100ms);
    EXPECT_TRUE(stillPicture());
}

TEST_F(VideoPlay, TheSettingNamesAVideoWhenTheBeatmapHasNone) {
    writeMap("");
    Parts(*g).Settings->BackgroundVideoPath = "outside.mkv";  // any local file, relative to the working folder
    fs::copy_file(dir / "short.mkv", "outside.mkv", fs::copy_options::overwrite_existing);
    Parts(*g).Settings->BackgroundVideoFPS = 15;
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    ASSERT_TRUE(Parts(*g).bgVideo.On());
    EXPECT_EQ(Parts(*g).bgVideo.Player()->FPS(), 15);

    // Neither names one: whatever ran is stopped.
    Parts(*g).Settings->BackgroundVideoPath.clear();
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    EXPECT_FALSE(Parts(*g).bgVideo.On());
}

// A play's picture goes into the image of the last play's picture when it
// has the same size: the next play shows its own picture, not the last one.
TEST_F(VideoPlay, EachPlayShowsItsOwnPictureThoughItsImageIsReused) {
    writeMap("");
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    g->Draw(screen);
    ASSERT_TRUE(stillPicture());
    // Another picture of the same size for the next start.
    platform::Bitmap green(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) green.Set(x, y, {0, 255, 0, 255});
    auto png = platform::EncodePNG(green);
    ASSERT_TRUE(png.has_value());
    std::ofstream("beatmaps/set/bg.png", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    g->Draw(screen);
    const platform::Color c = probe();
    EXPECT_TRUE(c.r == 0 && c.b == 0 && std::abs(int(c.g) - 127) <= 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

}  // namespace
}  // namespace qv::game

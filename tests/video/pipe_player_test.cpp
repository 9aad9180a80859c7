// The ffmpeg pipe player: its command line, the reader's pacing, pausing,
// skipping and end of stream over a pipe this test feeds, and real ffmpeg
// runs on small generated videos, down to the child process being gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "video/pipe_player.h"
#include "video/video_fixture.h"

namespace qv::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::childPids;
using qv::testing::ManualPacer;
using qv::testing::redAt;
using qv::testing::waitFor;

TEST(VideoCommandLine, TrimZeros) {
    struct Case {
        double x;
        const char* want;
    } cases[] = {
        {30, "30"}, {0.5, "0.5"}, {2.25, "2.25"}, {1.23456, "1.235"}, {29.97, "29.97"},
        {0.0004, "0"}, {0.0005, "0.001"}, {120.0001, "120"}, {59.94006, "59.94"}, {10.1, "10.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimZeros(c.x), c.want) << c.x;
}

TEST(VideoCommandLine, FilterAndArguments) {
    EXPECT_EQ(FilterText(1280, 720, 30),
              "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,fps=30");
    EXPECT_EQ(FilterText(854, 480, 23.976),
              "scale=854:480:force_original_aspect_ratio=decrease,pad=854:480:(ow-iw)/2:(oh-ih)/2,fps=23.976");

    const std::vector<std::string> tail{"-an", "-vf", FilterText(640, 360, 60), "-pix_fmt", "rgba", "-f",
                                        "rawvideo", "-"};
    std::vector<std::string> want{"-loglevel", "error", "-protocol_whitelist", "file", "-i", "file:/m/set/v.mp4"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(FfmpegArgs("/m/set/v.mp4", 640, 360, 60, 0), want);

    // A start position goes before the input; a name that looks like a
    // protocol stays a file.
    want = {"-loglevel", "error", "-ss", "2.5", "-protocol_whitelist", "file", "-i", "file:/m/http://x/v.mp4"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(FfmpegArgs("/m/http://x/v.mp4", 640, 360, 60, 2.5), want);
}

TEST(VideoCommandLine, LookPath) {
    fs::path dir = fs::temp_directory_path() / ("qv-lookpath-" + std::to_string(::getpid()));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    std::ofstream(dir / "a" / "tool") << "#!/bin/sh\n";  // not executable: skipped
    std::ofstream(dir / "b" / "tool") << "#!/bin/sh\n";
    fs::permissions(dir / "b" / "tool", fs::perms::owner_all);
    const std::string list = (dir / "a").string() + ":" + (dir / "b").string();
    EXPECT_EQ(LookPath("tool", list), (dir / "b" / "tool").string());
    EXPECT_EQ(LookPath("tool", ""), "");
    EXPECT_EQ(LookPath("tool", (dir / "a").string()), "");
    EXPECT_EQ(LookPath((dir / "b" / "tool").string(), ""), (dir / "b" / "tool").string());
    fs::remove_all(dir);
}

// ---- the reader over a pipe this test writes ----

// Frames of 2 x 1 pixels whose first two bytes hold the frame's number.
constexpr int kW = 2, kH = 1;
std::vector<std::uint8_t> frameBytes(int n) {
    std::vector<std::uint8_t> f(kW * kH * 4, 0);
    f[0] = std::uint8_t(n & 255);
    f[1] = std::uint8_t(n >> 8);
    return f;
}
int frameNumber(const std::vector<std::uint8_t>& f) { return f[0] | (f[1] << 8); }

struct FedPlayer {
    int wfd = -1;
    std::unique_ptr<PipePlayer> p;

    explicit FedPlayer(double fps, const FramePacer& pacer = SteadyFramePacer()) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        wfd = fds[1];
        auto r = PipePlayer::FromStream(fds[0], kW, kH, fps, pacer);
        EXPECT_TRUE(r.has_value());
        if (r) p = std::move(*r);
    }
    ~FedPlayer() {
        closeInput();
        p.reset();
    }
    void write(int from, int to) {
        for (int n = from; n <= to; ++n) {
            auto f = frameBytes(n);
            ASSERT_EQ(::write(wfd, f.data(), f.size()), ssize_t(f.size()));
        }
    }
    void closeInput() {
        if (wfd >= 0) ::close(wfd);
        wfd = -1;
    }
};

TEST(PipeReader, FastForwardDiscardsWithoutPacing) {
    // Frames to skip are read and dropped within one frame's wait; paced,
    // 300 frames would take 299 of them.
    ManualClock clock;
    ManualPacer pacer(clock);
    FedPlayer f(30, pacer);
    ASSERT_TRUE(f.p);
    f.write(1, 300);
    ASSERT_TRUE(pacer.WaitForWait(1));  // frame 1 shown, the next one due in 1/30 s
    EXPECT_EQ(f.p->ShownIndex(), 1);
    f.p->FastForwardTo(300);
    f.p->FastForwardTo(100);  // never lowers the target
    ASSERT_TRUE(pacer.Step());
    EXPECT_EQ(f.p->ShownIndex(), 300);
    EXPECT_EQ(f.p->FrameIndex(), 300);
    EXPECT_EQ(f.p->DroppedFrames(), 298);
    EXPECT_EQ(frameNumber(*f.p->CurrentFrame()), 300);

    // Past the target, frames are shown one by one again, a wait each.
    f.write(301, 302);
    for (int n : {301, 302}) {
        ASSERT_TRUE(pacer.Step()) << n;
        EXPECT_EQ(f.p->ShownIndex(), n);
        EXPECT_EQ(frameNumber(*f.p->CurrentFrame()), n);
    }
    EXPECT_EQ(f.p->DroppedFrames(), 298);
}

TEST(PipeReader, ASlowStreamStillShowsPicturesWhileCatchingUp) {
    // The song runs ahead of a slow decoder and raises the target every
    // frame, 20 frames past the last one read. A catch-up run aims at the
    // target that stood when it began, so it still ends in a shown frame;
    // chasing the rising target it would never show one again.
    FedPlayer f(1000);
    ASSERT_TRUE(f.p);
    std::vector<std::int64_t> shown;
    for (int n = 1; n <= 100; ++n) {
        f.write(n, n);
        ASSERT_TRUE(waitFor([&] { return f.p->FrameIndex() == n; }, 5s)) << n;
        if (shown.empty() || shown.back() != f.p->ShownIndex()) shown.push_back(f.p->ShownIndex());
        f.p->FastForwardTo(n + 20);
    }
    EXPECT_EQ(shown, (std::vector<std::int64_t>{1, 21, 41, 61, 81}));
    EXPECT_EQ(f.p->DroppedFrames(), 95);
}

TEST(PipeReader, PausedReadsNothingAndEndKeepsTheLastFrame) {
    ManualClock clock;
    ManualPacer pacer(clock);
    FedPlayer f(200, pacer);
    ASSERT_TRUE(f.p);
    EXPECT_FALSE(f.p->CurrentFrame().has_value());
    f.write(1, 3);
    ASSERT_TRUE(pacer.WaitForWait(1));
    ASSERT_TRUE(pacer.Step());
    ASSERT_TRUE(pacer.Step());
    ASSERT_EQ(f.p->ShownIndex(), 3);

    // Paused while frame 3 is on: once its time is over the reader stops,
    // and what is written meanwhile stays in the pipe (a short look: only a
    // fault reads on).
    f.p->SetPaused(true);
    const std::size_t waits = pacer.Waits();
    ASSERT_TRUE(pacer.Release());
    f.write(4, 6);
    EXPECT_FALSE(pacer.WaitForWait(waits + 1, 150ms));
    EXPECT_EQ(f.p->FrameIndex(), 3);
    EXPECT_EQ(frameNumber(*f.p->CurrentFrame()), 3);

    f.p->SetPaused(false);
    ASSERT_TRUE(waitFor([&] { return pacer.Release() && f.p->ShownIndex() == 6; }, 5s)) << f.p->ShownIndex();
    EXPECT_EQ(frameNumber(*f.p->CurrentFrame()), 6);

    // The writer goes away: the stream ends, the last picture stays.
    f.closeInput();
    ASSERT_TRUE(waitFor(
        [&] {
            pacer.Release();
            return f.p->Closed();
        },
        5s));
    ASSERT_TRUE(f.p->Err().has_value());
    EXPECT_EQ(f.p->Err()->what(), "EOF");
    EXPECT_EQ(frameNumber(*f.p->CurrentFrame()), 6);
    EXPECT_EQ(f.p->FrameIndex(), 6);
}

TEST(PipeReader, CloseWakesABlockedReaderAndIsIdempotent) {
    FedPlayer f(30);
    ASSERT_TRUE(f.p);
    std::this_thread::sleep_for(20ms);  // the reader now waits on an empty pipe
    f.p->Close();
    EXPECT_TRUE(f.p->Closed());
    EXPECT_FALSE(f.p->Err().has_value());  // closed by us, not a stream error
    f.p->Close();
}

// ---- real ffmpeg ----

struct RealFfmpeg : ::testing::Test {
    static inline fs::path dir;
    static inline fs::path clip;   // 64 x 48, 30 fps, 4 s
    static inline fs::path shortClip;  // 64 x 48, 30 fps, 0.2 s

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("qv-video-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        clip = dir / "count.mkv";
        shortClip = dir / "short.mkv";
        ASSERT_TRUE(qv::testing::makeCountVideo(clip, 64, 48, 30, 4));
        ASSERT_TRUE(qv::testing::makeCountVideo(shortClip, 64, 48, 30, 0.2));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    void TearDown() override { EXPECT_TRUE(childPids().empty()); }

    static std::unique_ptr<PipePlayer> open(const fs::path& file, int w, int h, double fps, double start = 0,
                                            const FramePacer& pacer = SteadyFramePacer()) {
        auto r = PipePlayer::Open(file, w, h, fps, start, pacer);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().what());
        return r ? std::move(*r) : nullptr;
    }
};

TEST_F(RealFfmpeg, FramesArriveAtTheAskedSizeAndRate) {
    // A 4:3 video in a 2:1 frame: scaled to 64 x 48, black bars of 16 each side.
    ManualClock clock;
    ManualPacer pacer(clock);
    auto p = open(clip, 96, 48, 30, 0, pacer);
    ASSERT_TRUE(p);
    ASSERT_TRUE(pacer.WaitForWait(1));
    auto frame = *p->CurrentFrame();
    ASSERT_EQ(frame.size(), 96u * 48u * 4u);
    EXPECT_EQ(redAt(frame, 96, 0, 24), 0);
    EXPECT_EQ(redAt(frame, 96, 95, 24), 0);
    EXPECT_EQ(frame[3], 255);  // opaque
    EXPECT_EQ(redAt(frame, 96, 48, 24), 0);

    // Paced at the asked rate: 30 frames in a second of the reader's clock,
    // each picture the source frame of its time (grey 4 x number).
    const TimePoint start = clock.Now();
    for (int i = 0; i < 100 && pacer.Due() && *pacer.Due() <= start + 1s; ++i) {
        ASSERT_TRUE(pacer.Step()) << "frame " << p->ShownIndex() + 1;
        const std::int64_t shown = p->ShownIndex();
        EXPECT_EQ(redAt(*p->CurrentFrame(), 96, 48, 24), int((shown - 1) * 4 % 256)) << shown;
    }
    EXPECT_EQ(p->ShownIndex(), 31);
    EXPECT_EQ(p->DroppedFrames(), 0);
}

TEST_F(RealFfmpeg, PauseHoldsThePictureAndResumeContinuesFromIt) {
    ManualClock clock;
    ManualPacer pacer(clock);
    auto p = open(clip, 64, 48, 10, 0, pacer);  // resampled to 10 fps: every third source frame
    ASSERT_TRUE(p);
    ASSERT_TRUE(pacer.WaitForWait(1));
    ASSERT_TRUE(pacer.Step());
    ASSERT_TRUE(pacer.Step());
    ASSERT_EQ(p->ShownIndex(), 3);
    p->SetPaused(true);
    const std::int64_t held = p->ShownIndex();
    const auto picture = *p->CurrentFrame();
    const int grey = redAt(picture, 64, 32, 24);

    // Six frames' time goes by: the reader stops at the pause instead of
    // reading on (a short look: only a fault would show anything here).
    const std::size_t waits = pacer.Waits();
    clock.AdvanceMs(600);
    EXPECT_FALSE(pacer.WaitForWait(waits + 1, 200ms));
    EXPECT_EQ(p->ShownIndex(), held);
    EXPECT_EQ(p->FrameIndex(), held);
    EXPECT_EQ(*p->CurrentFrame(), picture);

    // The next picture is the very next frame, not one 0.6 s further on.
    p->SetPaused(false);
    ASSERT_TRUE(pacer.WaitForWait(waits + 1));
    EXPECT_EQ(p->ShownIndex(), held + 1);
    EXPECT_EQ(p->FrameIndex(), held + 1);
    EXPECT_EQ(redAt(*p->CurrentFrame(), 64, 32, 24), grey + 12);
}

TEST_F(RealFfmpeg, StartsAtTheStartPosition) {
    ManualClock clock;
    ManualPacer pacer(clock);
    auto p = open(clip, 64, 48, 30, 2, pacer);
    ASSERT_TRUE(p);
    ASSERT_TRUE(pacer.WaitForWait(1));
    EXPECT_EQ(p->ShownIndex(), 1);
    EXPECT_EQ(redAt(*p->CurrentFrame(), 64, 32, 24), 60 * 4 % 256);  // source frame 60, 2 s in
}

TEST_F(RealFfmpeg, CloseKillsAndReapsTheProcess) {
    auto p = open(clip, 64, 48, 30);
    ASSERT_TRUE(p);
    const pid_t pid = p->Pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(childPids(), std::vector<pid_t>{pid});
    p->SetPaused(true);  // ffmpeg blocked on a full pipe is killed all the same
    std::this_thread::sleep_for(200ms);
    p->Close();
    EXPECT_EQ(p->Pid(), -1);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_TRUE(childPids().empty());
}

TEST_F(RealFfmpeg, AStreamThatEndsIsReapedAndKeepsItsLastFrame) {
    auto p = open(shortClip, 64, 48, 30);  // 6 frames
    ASSERT_TRUE(p);
    ASSERT_TRUE(waitFor([&] { return p->Closed(); }, 10s));
    EXPECT_EQ(p->Err()->what(), "EOF");
    EXPECT_EQ(p->Pid(), -1);
    EXPECT_TRUE(childPids().empty());
    EXPECT_EQ(p->ShownIndex(), 6);
    EXPECT_EQ(redAt(*p->CurrentFrame(), 64, 32, 24), 20);
}

TEST_F(RealFfmpeg, RefusesBeforeStartingAnything) {
    auto bad = PipePlayer::Open(clip, 0, 48, 30, 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().what(), "invalid w/h");
    EXPECT_TRUE(childPids().empty());

    // No ffmpeg on the search path.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "", 1);
    ::testing::internal::CaptureStderr();
    auto missing = PipePlayer::Open(clip, 64, 48, 30, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().what(), "exec: \"ffmpeg\": executable file not found in $PATH");
    EXPECT_EQ(err, "[ffmpeg] ffmpeg\n");
    EXPECT_TRUE(childPids().empty());
}

}  // namespace
}  // namespace qv::video

// The stream toolkit's pieces: mixer, volume, pause control, sequence with
// its end step, sample buffers, position tracker.
#include <gtest/gtest.h>

#include "audio/buffer.h"
#include "audio/fixtures.h"
#include "audio/mixer.h"
#include "audio/streamer.h"
#include "audio/tracker.h"

namespace qv::audio {
namespace {

using test::ConstStreamer;

std::vector<Frame> pull(Streamer& s, std::size_t frames, StreamResult* res = nullptr) {
    std::vector<Frame> out(frames, Frame{9, 9});
    StreamResult r = s.Stream(out);
    if (res) *res = r;
    out.resize(r.n);
    return out;
}

TEST(Mixer, SumsAndDropsEndedStreamers) {
    Mixer m;
    auto a = std::make_shared<ConstStreamer>(Frame{0.25, -0.5}, 100);
    auto b = std::make_shared<ConstStreamer>(Frame{0.5, 0.25}, 300);
    m.Add(a);
    m.Add(b);

    StreamResult r;
    auto out = pull(m, 128, &r);
    ASSERT_EQ(out.size(), 128u);
    EXPECT_TRUE(r.more);
    EXPECT_EQ(out[0], (Frame{0.75, -0.25}));
    EXPECT_EQ(out[99], (Frame{0.75, -0.25}));
    // a ended at frame 100: only b from there, and a is gone.
    EXPECT_EQ(out[100], (Frame{0.5, 0.25}));
    EXPECT_EQ(m.Len(), 1u);

    pull(m, 128);
    out = pull(m, 128, &r);
    EXPECT_EQ(m.Len(), 0u);
    EXPECT_EQ(out[300 - 256 - 1], (Frame{0.5, 0.25}));
    EXPECT_EQ(out[300 - 256], (Frame{0, 0}));
    // Ended streamers are released by the next Add, not on the pulling thread.
    EXPECT_GT(a.use_count(), 1);
    m.Add(std::make_shared<ConstStreamer>(Frame{0, 0}, 1));
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);
}

TEST(Mixer, EmptyYieldsSilenceForever) {
    Mixer m;
    StreamResult r;
    auto out = pull(m, 64, &r);
    EXPECT_EQ(r.n, 64u);
    EXPECT_TRUE(r.more);
    for (auto& f : out) EXPECT_EQ(f, (Frame{0, 0}));
}

TEST(Mixer, RemoveDetaches) {
    Mixer m;
    auto a = std::make_shared<ConstStreamer>(Frame{1, 1}, 1000);
    m.Add(a);
    EXPECT_TRUE(m.Remove(a.get()));
    EXPECT_FALSE(m.Remove(a.get()));
    EXPECT_EQ(pull(m, 8)[0], (Frame{0, 0}));
    EXPECT_EQ(a->pulled, 0u);
}

TEST(VolumeEffect, GainIsBaseToTheExponent) {
    struct Case {
        double base, volume;
        bool silent;
        double gain;
    } cases[] = {
        {2, -1, false, 0.5},
        {2, 0, false, 1},
        {2, -INFINITY, false, 0},  // log2(0): silence
        {1.05, -61.7, false, std::pow(1.05, -61.7)},
        {2, 1, true, 0},
    };
    for (auto& c : cases) {
        VolumeEffect v(std::make_shared<ConstStreamer>(Frame{0.5, -0.5}, 10), c.base, c.volume, c.silent);
        auto out = pull(v, 10);
        ASSERT_EQ(out.size(), 10u);
        EXPECT_DOUBLE_EQ(out[3][0], 0.5 * c.gain) << c.base << "^" << c.volume;
        EXPECT_DOUBLE_EQ(out[3][1], -0.5 * c.gain);
    }
}

TEST(PauseControl, PausedGivesSilenceWithoutPulling) {
    auto src = std::make_shared<ConstStreamer>(Frame{1, 1}, 1000);
    auto tracker = NewPositionTracker(src, 44100);
    PauseControl ctrl(tracker, /*paused=*/true);
    StreamResult r;
    auto out = pull(ctrl, 128, &r);
    EXPECT_EQ(out.size(), 128u);
    EXPECT_TRUE(r.more);
    EXPECT_EQ(out[5], (Frame{0, 0}));
    EXPECT_EQ(src->pulled, 0u);
    EXPECT_EQ(tracker->SamplesOut(), 0);

    ctrl.paused = false;
    out = pull(ctrl, 128);
    EXPECT_EQ(out[5], (Frame{1, 1}));
    EXPECT_EQ(tracker->SamplesOut(), 128);
}

// The song chain's tail: control then the end-of-song step.
TEST(Sequence, EndStepRunsOnceWhenThePlayingSongEnds) {
    int calls = 0;
    auto song = std::make_shared<ConstStreamer>(Frame{0.5, 0.5}, 200);
    auto ctrl = std::make_shared<PauseControl>(song);
    Sequence seq({ctrl, std::make_shared<CallbackStreamer>([&] { ++calls; })});

    StreamResult r;
    auto out = pull(seq, 128, &r);
    EXPECT_EQ(r.n, 128u);
    EXPECT_TRUE(r.more);
    EXPECT_EQ(calls, 0);
    out = pull(seq, 128, &r);
    EXPECT_EQ(r.n, 72u);
    EXPECT_FALSE(r.more);
    EXPECT_EQ(calls, 1);
    pull(seq, 128, &r);
    EXPECT_EQ(r.n, 0u);
    EXPECT_FALSE(r.more);
    EXPECT_EQ(calls, 1);
}

TEST(Sequence, PausedOrClosedSongDecidesWhetherTheStepRuns) {
    int calls = 0;
    auto song = std::make_shared<ConstStreamer>(Frame{0.5, 0.5}, 1u << 20);
    auto ctrl = std::make_shared<PauseControl>(song, /*paused=*/true);
    auto seq = std::make_shared<Sequence>(
        std::vector<StreamerPtr>{ctrl, std::make_shared<CallbackStreamer>([&] { ++calls; })});
    Mixer m;
    m.Add(seq);
    for (int i = 0; i < 20; ++i) pull(m, 128);
    EXPECT_EQ(calls, 0);  // a paused play never records
    EXPECT_EQ(m.Len(), 1u);

    // A closed stream has no more frames: once playing, the step runs.
    ctrl->paused = false;
    ctrl->streamer = std::make_shared<ConstStreamer>(Frame{0, 0}, 0);
    pull(m, 128);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m.Len(), 0u);
}

TEST(SampleBuffer, StoresAtItsPrecisionAndPlaysRanges) {
    struct Case {
        Format fmt;
        Frame in;
        Frame want;
    } cases[] = {
        {{44100, 2, 2}, {0.3, -0.7}, {std::round(0.3 * 32767) / 32767, std::round(-0.7 * 32767) / 32767}},
        {{44100, 2, 1}, {0.3, -0.7}, {std::round(0.3 * 127) / 127, std::round(-0.7 * 127) / 127}},
        {{44100, 2, 4}, {0.3, -0.7}, {float(0.3), float(-0.7)}},
        {{44100, 1, 2}, {0.5, 0.9}, {std::round(0.5 * 32767) / 32767, std::round(0.5 * 32767) / 32767}},
        {{44100, 2, 2}, {3.0, NAN}, {1.0, 0.0}},
    };
    for (auto& c : cases) {
        auto b = std::make_shared<SampleBuffer>(c.fmt);
        std::vector<Frame> in(10, c.in);
        b->Append(in);
        ASSERT_EQ(b->Len(), 10u);
        auto s = StreamRange(b, 2, 7);
        StreamResult r;
        auto out = pull(*s, 64, &r);
        ASSERT_EQ(out.size(), 5u);
        EXPECT_FALSE(r.more);
        EXPECT_NEAR(out[0][0], c.want[0], 1e-6) << c.fmt.precision << " ch" << c.fmt.numChannels;
        EXPECT_NEAR(out[0][1], c.want[1], 1e-6) << c.fmt.precision << " ch" << c.fmt.numChannels;
    }
}

TEST(SampleBuffer, ManyStreamersPlayOneBufferIndependently) {
    auto b = std::make_shared<SampleBuffer>(Format{44100, 2, 4});
    std::vector<Frame> in;
    for (int i = 0; i < 100; ++i) in.push_back({i / 100.0, 0});
    b->Append(in);
    auto s1 = StreamAll(b), s2 = StreamAll(b);
    pull(*s1, 50);
    EXPECT_NEAR(pull(*s1, 1)[0][0], 0.5, 1e-6);
    EXPECT_NEAR(pull(*s2, 1)[0][0], 0.0, 1e-6);
    std::vector<Frame> buf(64);
    EXPECT_EQ(StreamRange(b, 90, 500)->Stream(buf).n, 10u);
    EXPECT_EQ(StreamAll(nullptr), nullptr);
}

TEST(PositionTracker, CountsForcesAndResets) {
    auto src = std::make_shared<ConstStreamer>(Frame{0, 0}, 1u << 30);
    PositionTracker t(src, 44100);
    std::vector<Frame> buf(441);
    EXPECT_EQ(t.CurrentMs(), 0);
    t.Stream(buf);
    EXPECT_EQ(t.CurrentMs(), 10);
    EXPECT_DOUBLE_EQ(t.CurrentSeconds(), 0.010);

    t.ForceMs(5000);
    EXPECT_EQ(t.CurrentMs(), 5000);
    EXPECT_EQ(t.CurrentMs(), 5000);  // stands until more frames are pulled
    for (int i = 0; i < 100; ++i) t.Stream(buf);  // one more second
    EXPECT_EQ(t.CurrentMs(), 6000);

    // Truncation: 128 frames are 2.9 ms.
    t.Reset();
    EXPECT_EQ(t.CurrentMs(), 0);
    t.Stream(std::span(buf).first(128));
    EXPECT_EQ(t.CurrentMs(), 2);
    EXPECT_EQ(t.SamplesOut(), 128);

    // The stream's own result passes through unchanged.
    PositionTracker end(std::make_shared<ConstStreamer>(Frame{1, 1}, 3), 44100);
    StreamResult r = end.Stream(buf);
    EXPECT_EQ(r.n, 3u);
    EXPECT_FALSE(r.more);
}

// A timed pull publishes where the song stood and when; readings move on the
// steady clock from there, less the output latency, never past the frames
// delivered. A pull woken late does not hold the reading back: the device
// played on.
TEST(PositionTracker, FollowsTheSteadyClockThroughLatePulls) {
    PositionTracker t(std::make_shared<ConstStreamer>(Frame{0, 0}, 1u << 30), 44100);
    std::vector<Frame> buf(441);  // 10 ms per pull
    const TimePoint t0(std::chrono::hours(3));
    auto pull = [&](double atMs) {
        RenderClock rc{t0 + Ms(atMs), Ms(6)};
        SetRenderClock(&rc);
        t.Stream(buf);
        SetRenderClock(nullptr);
    };
    struct Row {
        double at, want;
    };
    auto expectRows = [&](std::initializer_list<Row> rows, const char* what) {
        for (Row r : rows) EXPECT_NEAR(t.PositionMsAt(t0 + Ms(r.at)), r.want, 1e-6) << what << " at " << r.at;
    };
    EXPECT_FALSE(t.Published());
    pull(0);
    ASSERT_TRUE(t.Published());
    expectRows({{0, -6}, {4, -2}, {9.5, 3.5}, {10, 4}, {16, 10}, {25, 10}}, "first pull, capped at what it delivered");
    pull(10);
    pull(23);  // 3 ms late
    expectRows({{23, 17}, {26.5, 20.5}}, "late pull");
    EXPECT_EQ(t.MsAt(t0 + Ms(26.5)), 20);
    pull(30);  // back on the device's pace
    expectRows({{30, 24}, {31, 25}}, "on time again");

    // A pause: pulls stop, and the reading stops at what was delivered. The
    // first pull after it starts a new line; nothing new is heard before
    // its latency has passed, so the reading holds until the line reaches it.
    expectRows({{100, 40}, {499, 40}}, "paused");
    pull(500);
    expectRows({{500, 40}, {505, 40}, {506, 40}, {508, 42}}, "after the pause");

    // A resync sets the reading at a moment; the pace goes on from there.
    const auto gen = t.Generation();
    t.ForceMsAt(5000, t0 + Ms(506));
    EXPECT_EQ(t.MsAt(t0 + Ms(506)), 5000);
    EXPECT_EQ(t.MsAt(t0 + Ms(509)), 5003);
    EXPECT_NE(t.Generation(), gen);
    // Pulls without a render clock (a hand-driven test) publish nothing new.
    t.Stream(buf);
    EXPECT_EQ(t.MsAt(t0 + Ms(509)), 5003);
}

// The output reports that what it plays fell behind (a stall, a corrected
// report): the new line is lower. The reading holds where it was until the
// new line catches up, and times before the drop still read the old line.
TEST(PositionTracker, NeverGoesBackWhenTheOutputFallsBehind) {
    PositionTracker t(std::make_shared<ConstStreamer>(Frame{0, 0}, 1u << 30), 44100);
    std::vector<Frame> buf(441);  // 10 ms per pull
    const TimePoint t0(std::chrono::hours(3));
    double last = -1e9;
    for (int k = 0; k <= 36; ++k) {
        const double at = 10.0 * k;
        RenderClock rc{t0 + Ms(at), Ms(k <= 10 ? 6 : 10)};  // 4 ms more ahead of the speaker from 110 ms on
        SetRenderClock(&rc);
        t.Stream(buf);
        SetRenderClock(nullptr);
        for (double dt : {0.0, 2.5, 5.0, 9.9}) {
            const double r = t.PositionMsAt(t0 + Ms(at + dt));
            ASSERT_GE(r, last - 1e-9) << "reading at " << at + dt << " ms went back";
            last = r;
        }
    }
    // The old lines left the quarter-second window at the pull at 360 ms.
    struct Row {
        double at, want;
    } rows[] = {{359, 353}, {360, 354}, {362, 354}, {364, 354}, {366, 356}, {369, 359}};
    for (Row r : rows) EXPECT_NEAR(t.PositionMsAt(t0 + Ms(r.at)), r.want, 1e-6) << "at " << r.at;
}

// A stall of the output's thread (no pull for longer than a line lasts)
// leaves the song where the rendered frames end; the pulls after it start a
// new, lower line, and readings hold until it catches up. A reset starts
// over wherever it says.
TEST(PositionTracker, NeverGoesBackAfterAStallOfTheOutput) {
    PositionTracker t(std::make_shared<ConstStreamer>(Frame{0, 0}, 1u << 30), 44100);
    std::vector<Frame> buf(441);  // 10 ms per pull
    const TimePoint t0(std::chrono::hours(3));
    // Pulls every 10 ms, but the one after 100 ms comes 70 ms late; the
    // song is read every half millisecond throughout.
    std::vector<double> pulls;
    for (double at = 0; at <= 100; at += 10) pulls.push_back(at);
    for (double at = 170; at <= 370; at += 10) pulls.push_back(at);
    double last = -1e9, atStallEnd = 0;
    std::size_t next = 0;
    for (double now = 0; now <= 375; now += 0.5) {
        if (next < pulls.size() && pulls[next] <= now) {
            RenderClock rc{t0 + Ms(pulls[next]), Ms(6)};
            SetRenderClock(&rc);
            t.Stream(buf);
            SetRenderClock(nullptr);
            ++next;
        }
        const double r = t.PositionMsAt(t0 + Ms(now));
        ASSERT_GE(r, last - 1e-9) << "reading at " << now << " ms went back";
        last = r;
        if (now == 172) atStallEnd = r;
    }
    EXPECT_NEAR(atStallEnd, 110, 1e-6) << "the stall holds at what was delivered";
    EXPECT_NEAR(t.PositionMsAt(t0 + Ms(370)), 310 - 6, 1e-6) << "the new line rules once caught up";
}

TEST(PositionTracker, RateZeroReportsOnlyTheCorrection) {
    PositionTracker t(std::make_shared<ConstStreamer>(Frame{0, 0}, 1000), 0);
    std::vector<Frame> buf(500);
    t.Stream(buf);
    EXPECT_EQ(t.CurrentMs(), 0);
    t.ForceMs(1234);
    EXPECT_EQ(t.CurrentMs(), 1234);
    EXPECT_DOUBLE_EQ(t.CurrentSeconds(), 1.234);
    t.Stream(buf);
    EXPECT_EQ(t.CurrentMs(), 1234);
}

}  // namespace
}  // namespace qv::audio

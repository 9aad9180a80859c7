// The sound-server output against a real PulseAudio server: a private one
// with a null sink whose monitor is recorded, so what "the speaker" plays
// can be compared with what the song clock said it would play, and when.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/engine.h"
#include "audio/outputs.h"
#include "audio/tracker.h"
#include "support/pulse_server.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;
using testsupport::FindClicks;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;

// One full-scale sample every `interval` frames (a fraction allowed), on the
// left channel only; silence between.
class ClickTrack final : public Streamer {
public:
    explicit ClickTrack(double interval) : interval_(interval) {}
    StreamResult Stream(std::span<Frame> out) override {
        for (auto& f : out) {
            const bool click = pos_ == std::int64_t(std::llround(next_));
            if (click) next_ += interval_;
            f = {click ? 1.0 : 0.0, 0.0};
            ++pos_;
        }
        return {out.size(), true};
    }
    // Frame index of click k.
    std::int64_t ClickFrame(int k) const { return std::llround(interval_ * k); }

private:
    double interval_;
    double next_ = 0;
    std::int64_t pos_ = 0;
};

struct Reading {
    TimePoint at;
    double ms;
};

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Ok()) GTEST_FAIL() << server.Error();
    }
    void TearDown() override {
        if (engine) (void)engine->Close();
        SetCurrentEngine(nullptr);
    }
    PulseBackend* Open() {
        engine = NewAudioEngine(50, std::make_unique<PulseBackend>(server.Address()));
        auto* b = dynamic_cast<PulseBackend*>(engine->sink.get());
        return b && b->PeriodFrames() > 0 ? b : nullptr;
    }
    // Plays a click track for `seconds`, reading the song clock each ms.
    std::vector<Reading> Play(const std::shared_ptr<ClickTrack>& clicks, double seconds) {
        tracker = NewPositionTracker(clicks, kEngineRate);
        engine->Add(std::make_shared<PauseControl>(tracker, false));
        std::vector<Reading> r;
        const auto start = std::chrono::steady_clock::now();
        for (auto t = start; t < start + Ms(seconds * 1000); t += 1ms) {
            std::this_thread::sleep_until(t);
            const TimePoint now = std::chrono::steady_clock::now();
            if (tracker->Published()) r.push_back({now, tracker->PositionMsAt(now)});
        }
        return r;
    }

    PulseServer server;
    EnginePtr engine;
    std::shared_ptr<PositionTracker> tracker;
};

// The steady time at which the song clock reads ms, from the readings.
double SteadyNsAtSongMs(const std::vector<Reading>& r, double ms) {
    auto it = std::lower_bound(r.begin(), r.end(), ms, [](const Reading& x, double v) { return x.ms < v; });
    if (it == r.begin() || it == r.end()) return NAN;
    const Reading& a = *(it - 1);
    const Reading& b = *it;
    const double an = double(a.at.time_since_epoch().count()), bn = double(b.at.time_since_epoch().count());
    if (b.ms == a.ms) return bn;
    return an + (bn - an) * (ms - a.ms) / (b.ms - a.ms);
}

TEST_F(PulseBackendTest, PlaysClicksAtTheirDistanceAndWhenTheSongClockSays) {
    MonitorRecorder rec(server.Address(), server.Monitor());
    ASSERT_TRUE(rec.Ok()) << rec.Error();
    PulseBackend* b = Open();
    ASSERT_TRUE(b) << server.Log();
    EXPECT_EQ(b->PeriodFrames(), kPeriodFrames);
    EXPECT_NE(b->Name().find("PulseAudio"), std::string::npos) << b->Name();

    // The game's output runs long before a play starts: a new stream may
    // take a second to start and grow its buffer once or twice on the way.
    // The play starts once three seconds have passed without an underflow.
    auto underflowsBefore = b->Underflows();
    for (auto quietSince = std::chrono::steady_clock::now(), giveUp = quietSince + 20s;
         std::chrono::steady_clock::now() - quietSince < 3s && std::chrono::steady_clock::now() < giveUp;) {
        std::this_thread::sleep_for(50ms);
        if (b->Underflows() != underflowsBefore) {
            underflowsBefore = b->Underflows();
            quietSince = std::chrono::steady_clock::now();
        }
    }
    const double interval = 60000.0 / 171.0 * kEngineRate / 1000.0;  // a click every 350.877 ms
    auto clicks = std::make_shared<ClickTrack>(interval);
    const double latencyBeforeMs = ToMs(b->OutputLatency());
    const auto readings = Play(clicks, 12);
    rec.Stop();
    const auto take = rec.Snapshot();
    ASSERT_GT(readings.size(), 10000u);

    // Gain 0.2 at half volume: a click is 0.2, the rest is silence.
    auto found = FindClicks(take.left, 0.05f, std::size_t(interval / 2));
    ASSERT_GE(found.size(), 30u) << "clicks recorded";
    // Every click at its distance from the one before. This machine is a
    // virtual one whose processors now and then stop for longer than a
    // small buffer lasts; the server then reports an underflow, and the
    // interval across it may break. Those, and only those, are let pass.
    const auto underflows = b->Underflows() - underflowsBefore;
    EXPECT_LE(double(underflows), 6 * qv::testing::TimeScale()) << "underflows during 12 s of play";
    std::vector<bool> broken(found.size() + 1, false);
    std::string off;
    std::size_t brokenCount = 0;
    for (std::size_t k = 1; k < found.size(); ++k) {
        const double want = double(clicks->ClickFrame(int(k)) - clicks->ClickFrame(int(k) - 1));
        const double offMs = (double(found[k] - found[k - 1]) - want) * 1000.0 / kEngineRate;
        if (std::fabs(offMs) <= 0.5) continue;
        broken[k] = true;
        ++brokenCount;
        off += " click " + std::to_string(k) + ": " + std::to_string(offMs) + " ms;";
    }
    EXPECT_LE(brokenCount, 2 * underflows) << "distances broken with no underflow to answer for them:" << off;

    // Click k is due at song time k * interval; the server's reports on
    // the monitor tell when it was played. The two keep together through
    // the play, wherever the sink's clock runs (this one runs some hundred
    // parts per million off the system's): the first third and the last
    // third of the play agree to a millisecond (a song clock 1 % slow
    // drifts 40 ms in this play). Click by click the reports of a null sink
    // say no better than the block it renders ahead (a few milliseconds,
    // more once its buffer grew), and where playing lies within that block
    // is the server's convention, so single clicks and the level itself
    // are held to the output's latency.
    std::vector<double> d;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const double songMs = double(clicks->ClickFrame(int(k))) * 1000.0 / kEngineRate;
        const double due = SteadyNsAtSongMs(readings, songMs);
        const double played = take.FrameAtNs(double(found[k]));
        if (std::isnan(due) || std::isnan(played) || broken[k] || broken[k + 1]) continue;
        d.push_back((played - due) / 1e6);
    }
    ASSERT_GE(d.size(), 24u);
    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const std::size_t third = d.size() / 3;
    const double early = medianOf({d.begin(), d.begin() + std::ptrdiff_t(third)});
    const double late = medianOf({d.end() - std::ptrdiff_t(third), d.end()});
    // A buffer that grew during the play (after an underflow) makes the
    // null sink render in larger blocks, which moves where the monitor shows
    // a played sample by up to half the growth; the clock itself still may
    // not drift.
    const double grewMs = std::max(0.0, ToMs(b->OutputLatency()) - latencyBeforeMs);
    EXPECT_NEAR(late, early, 1.0 + grewMs / 2) << "the song clock drifted from what was played (the buffer grew "
                                               << grewMs << " ms)";
    const double latencyMs = ToMs(b->OutputLatency());
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_LE(std::fabs(d[i]), latencyMs + 1.0) << "click " << i;

    // The song clock runs at real time (the median of its rate over each
    // second: a stall holds it, and is no rate) and never steps back.
    std::vector<double> rates;
    for (std::size_t i = 0, j = 0; i < readings.size(); i = j) {
        while (j < readings.size() && readings[j].at - readings[i].at < 1s) ++j;
        if (j >= readings.size()) break;
        rates.push_back((readings[j].ms - readings[i].ms) / ToMs(readings[j].at - readings[i].at));
    }
    ASSERT_GE(rates.size(), 8u);
    std::sort(rates.begin(), rates.end());
    EXPECT_NEAR(rates[rates.size() / 2], 1.0, 0.002);
    for (std::size_t i = 1; i < readings.size(); ++i)
        ASSERT_GE(readings[i].ms, readings[i - 1].ms - 0.05) << "reading " << i << " steps back";
    EXPECT_GT(latencyMs, 0.5);
    EXPECT_LT(latencyMs, 1000.0 * 4096 / kEngineRate + 10) << "past the largest buffer";
}

TEST_F(PulseBackendTest, AnUnderflowIsCountedAndGrowsTheBuffer) {
    PulseBackend* b = Open();
    ASSERT_TRUE(b) << server.Log();
    // A new stream may underflow on its own while it starts (a busy
    // machine); the count and the buffer from here on are what matter.
    std::this_thread::sleep_for(300ms);
    const auto before = b->Underflows();
    const int target = b->TargetFrames();
    ASSERT_LT(target, 4096) << "the buffer grew to its largest while starting";
    // The device thread waits for the engine lock: holding it past the
    // buffer starves the server (which may take a moment to say so).
    for (int attempt = 0; attempt < 5 && b->Underflows() == before; ++attempt) {
        engine->WithLock([] { std::this_thread::sleep_for(300ms); });
        const auto deadline = std::chrono::steady_clock::now() + qv::testing::Patience(1s);
        while (b->Underflows() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(b->Underflows(), before);
    // The server grants what it can of a doubled ask.
    const auto grownBy = std::chrono::steady_clock::now() + qv::testing::Patience(2s);
    while (b->TargetFrames() <= target && std::chrono::steady_clock::now() < grownBy) std::this_thread::sleep_for(10ms);
    EXPECT_GT(b->TargetFrames(), target);
    EXPECT_EQ(engine->Output().underflows, b->Underflows());
}

TEST_F(PulseBackendTest, TheSongClockRunsOnWhenTheServerGoesAway) {
    ASSERT_TRUE(Open()) << server.Log();
    auto clicks = std::make_shared<ClickTrack>(1000);
    (void)Play(clicks, 0.5);
    server.Kill();
    // The watch notices within a quarter second and keeps time silently.
    const auto noticeBy = std::chrono::steady_clock::now() + qv::testing::Patience(5s);
    while (engine->Output().name.find("gone") == std::string::npos && std::chrono::steady_clock::now() < noticeBy)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(engine->Output().name.find("gone"), std::string::npos) << engine->Output().name;
    std::this_thread::sleep_for(100ms);  // its first pulls are in
    // Half a second of song for half a second of real time. A busy machine
    // may stall the thread that now keeps time, and the clock holds until
    // it catches up: a reading taken in such a stall is low. So the rate
    // must show in one of five windows, which a clock stopped, slow or
    // racing never does.
    std::string windows;
    bool kept = false;
    for (int w = 0; w < 5 && !kept; ++w) {
        const TimePoint ta = std::chrono::steady_clock::now();
        const double a = tracker->PositionMsAt(ta);
        std::this_thread::sleep_for(500ms);
        const TimePoint tc = std::chrono::steady_clock::now();
        const double c = tracker->PositionMsAt(tc);
        kept = std::fabs((c - a) - ToMs(tc - ta)) <= 60.0;
        windows += " " + std::to_string(c - a) + " ms of song in " + std::to_string(ToMs(tc - ta)) + " ms;";
    }
    EXPECT_TRUE(kept) << "song position after the server went away:" << windows;
}

TEST(PulseBackend, WithoutAServerTheNextOutputOpensAtOnce) {
    // A time-out far longer than the test may take: a refused connection
    // must not wait for it.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Backend>> outputs;
    outputs.push_back(std::make_unique<PulseBackend>("unix:/nonexistent/quorvel/native", 120s));
    outputs.push_back(std::make_unique<ManualBackend>());
    ::testing::internal::CaptureStderr();
    auto e = NewAudioEngine(50, std::move(outputs));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_NE(log.find("does not open: pulse output: cannot connect"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not answer"), std::string::npos) << log;
    EXPECT_EQ(e->Output().name, "manual");
    EXPECT_EQ(e->sink->PeriodFrames(), kPeriodFrames);
    (void)e->Close();
    SetCurrentEngine(nullptr);
}

// A server that takes the connection and never answers (hung, or not a
// sound server at all) costs the start one time-out, not one per period
// size tried.
TEST(PulseBackend, AServerThatNeverAnswersCostsOneTimeOut) {
    testsupport::TempDir dir("quorvel_hung_pulse_");
    const std::string path = (dir / "native").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Backend>> outputs;
    outputs.push_back(std::make_unique<PulseBackend>("unix:" + path, 400ms));
    outputs.push_back(std::make_unique<ManualBackend>());
    auto e = NewAudioEngine(50, std::move(outputs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms) << "the time-out was not waited for";
    // Every attempt is a connection waiting on the socket.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    int connections = 0;
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) {
        ++connections;
        close(c);
    }
    EXPECT_EQ(connections, 1) << "a time-out for each period size tried";
    EXPECT_EQ(e->Output().name, "manual");
    (void)e->Close();
    SetCurrentEngine(nullptr);
    close(fd);
}

}  // namespace
}  // namespace qv::audio

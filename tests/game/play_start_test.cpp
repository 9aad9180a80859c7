// The play-start service on its own, with a preparation the test controls:
// the newest request wins, nothing reaches the game thread before Adopt,
// and disposals run on the service's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "game/services/play_start.h"

namespace qv::game::services {
namespace {

// A preparation that waits for the test's go for the map it is told to
// hold, and records every map it prepared.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    std::string held;  // empty: none
    int waiting = 0;   // preparations waiting for the go
    std::vector<std::string> prepared;

    PlayStarter::Preparer preparer() {
        return [this](const StartRequest& req) {
            std::unique_lock lk(mu);
            ++waiting;
            cv.notify_all();
            cv.wait(lk, [&] { return held != req.mapPath; });
            --waiting;
            cv.notify_all();
            prepared.push_back(req.mapPath);
            cv.notify_all();
            PreparedStart out;
            out.parsed = Fail("prepared {}", req.mapPath);  // marks which request this is
            return out;
        };
    }
    void hold(std::string path) {
        {
            std::lock_guard lk(mu);
            held = std::move(path);
        }
        cv.notify_all();
    }
    // Until `done` maps are prepared and one more waits for its go.
    void waitUntil(std::size_t done) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return prepared.size() == done && waiting == 1; });
    }
};

StartRequest req(const std::string& path) {
    StartRequest r;
    r.mapPath = path;
    return r;
}

std::string which(const PreparedStart& p) { return p.parsed && !*p.parsed ? p.parsed->error().what() : ""; }

TEST(PlayStart, TheNewestRequestWinsAndArrivesOnlyThroughAdopt) {
    Gate gate;
    PlayStarter s(gate.preparer());
    gate.hold("a.osu");
    s.Begin(req("a.osu"));
    gate.waitUntil(0);  // a is being prepared
    s.Begin(req("a.osu"));  // the same: kept, not prepared twice
    s.Begin(req("b.osu"));  // replaces it; a's work is dropped when it comes
    gate.hold("b.osu");     // a finishes and is posted; b waits
    gate.waitUntil(1);
    s.Adopt();
    EXPECT_FALSE(s.Ready()) << "a's work came in after b was asked for";
    gate.hold("");
    s.WaitIdle();
    EXPECT_FALSE(s.Ready()) << "nothing before the game thread takes it in";
    s.Adopt();
    ASSERT_TRUE(s.Ready());
    auto p = s.Take();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(which(*p), "prepared b.osu");
    EXPECT_FALSE(s.Ready());
    EXPECT_FALSE(s.Take().has_value()) << "handed over once";
    EXPECT_EQ(gate.prepared, (std::vector<std::string>{"a.osu", "b.osu"}));

    // Asked again after it was taken: prepared anew.
    s.Begin(req("b.osu"));
    s.WaitIdle();
    s.Adopt();
    ASSERT_TRUE(s.Ready());
    EXPECT_EQ(which(*s.Take()), "prepared b.osu");
}

TEST(PlayStart, DisposalsRunOnTheServiceThreadAndInlineOnceStopped) {
    Gate gate;
    PlayStarter s(gate.preparer());
    std::atomic<std::thread::id> ranOn{};
    s.Dispose([&] { ranOn = std::this_thread::get_id(); });
    s.WaitIdle();
    EXPECT_NE(ranOn.load(), std::thread::id{});
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
    s.Stop();
    s.Dispose([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace qv::game::services

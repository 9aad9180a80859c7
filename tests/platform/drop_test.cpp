// Drops on the window: through SDL's queue into one tick's input, from the
// C++ hook and from the signal hook the end-to-end tests use.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/drop.h"
#include "platform/run_loop.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class DropRecorder : public LoopClient {
public:
    std::vector<std::vector<std::string>> drops;  // per tick that had any
    void Update(const Input& in) override {
        if (!in.dropped.empty()) drops.push_back(in.dropped);
    }
    void Draw(Image& screen) override { screen.Fill({0, 0, 0, 255}); }
    std::pair<int, int> Layout(int w, int h) override { return {w, h}; }
};

TEST(Drop, ReachesOneTickInOrderAndOnlyOnce) {
    ManualClock clock(TimePoint(std::chrono::hours(2)));
    DropRecorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(loop.Start());
    ASSERT_EQ(loop.Frame(), true);
    ASSERT_TRUE(PushDropEvent("/tmp/a b.osz"));
    ASSERT_TRUE(PushDropEvent("/tmp/Set Folder/"));
    for (int i = 0; i < 5; ++i) {
        clock.AdvanceMs(5);
        ASSERT_EQ(loop.Frame(), true);
    }
    ASSERT_EQ(rec.drops.size(), 1u);
    EXPECT_EQ(rec.drops[0], (std::vector<std::string>{"/tmp/a b.osz", "/tmp/Set Folder/"}));
}

TEST(Drop, SignalHookDropsEveryListedPath) {
    const fs::path list = fs::temp_directory_path() / ("qv-drop-list-" + std::to_string(::getpid()));
    std::ofstream(list) << "/x/one.osz\n\n/x/two\n";
    ::setenv("QV_TEST_DROP_LIST", list.c_str(), 1);
    ManualClock clock(TimePoint(std::chrono::hours(2)));
    DropRecorder rec;
    RunLoop loop(rec, clock);  // its event source installs the hook
    ASSERT_TRUE(loop.Start());
    ASSERT_EQ(loop.Frame(), true);
    EXPECT_TRUE(rec.drops.empty());
    std::raise(SIGUSR1);
    for (int i = 0; i < 3; ++i) {
        clock.AdvanceMs(5);
        ASSERT_EQ(loop.Frame(), true);
    }
    ::unsetenv("QV_TEST_DROP_LIST");
    fs::remove(list);
    ASSERT_EQ(rec.drops.size(), 1u);
    EXPECT_EQ(rec.drops[0], (std::vector<std::string>{"/x/one.osz", "/x/two"}));
}

}  // namespace
}  // namespace qv::platform

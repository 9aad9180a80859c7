// Files dropped on the window: SDL's drop events, as its window system code
// makes them (each file of a drop, between a begin and a complete), reach
// one tick's input, in order and once. The drag itself, from another X
// client onto the real window, is the end-to-end drop scenario's.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "platform/hand_in.h"
#include "platform/run_loop.h"

namespace qv::platform {
namespace {

class DropRecorder : public LoopClient {
public:
    std::vector<std::vector<std::string>> drops;  // per tick that had any
    void Update(const Input& in) override {
        if (!in.dropped.empty()) drops.push_back(in.dropped);
    }
    void Draw(Image& screen) override { screen.Fill({0, 0, 0, 255}); }
    std::pair<int, int> Layout(int w, int h) override { return {w, h}; }
};

// One drop of these files as SDL delivers it.
::testing::AssertionResult pushDrop(const std::vector<std::string>& files) {
    SDL_Event edge{};
    edge.type = SDL_DROPBEGIN;
    SDL_PushEvent(&edge);  // the begin and complete carry no file; only their order matters
    for (const std::string& f : files) {
        SDL_Event ev{};
        ev.type = SDL_DROPFILE;
        ev.drop.timestamp = SDL_GetTicks();
        ev.drop.file = SDL_strdup(f.c_str());  // whoever takes the event frees it
        if (SDL_PushEvent(&ev) != 1) {
            SDL_free(ev.drop.file);
            return ::testing::AssertionFailure() << "SDL took no drop of " << f << ": " << SDL_GetError();
        }
    }
    edge.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&edge);
    return ::testing::AssertionSuccess();
}

TEST(Drop, EachDropReachesOneTickInOrderAndOnlyOnce) {
    ManualClock clock(TimePoint(std::chrono::hours(2)));
    DropRecorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(loop.Start());
    ASSERT_EQ(loop.Frame(), true);
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.AdvanceMs(5);
            ASSERT_EQ(loop.Frame(), true);
        }
    };
    ASSERT_TRUE(pushDrop({"/tmp/a b.osz", "/tmp/Set Folder/"}));
    frames(3);
    ASSERT_TRUE(pushDrop({"/tmp/\xc3\xa9t\xc3\xa9 100%.osz"}));
    frames(3);
    EXPECT_EQ(rec.drops, (std::vector<std::vector<std::string>>{{"/tmp/a b.osz", "/tmp/Set Folder/"},
                                                                 {"/tmp/\xc3\xa9t\xc3\xa9 100%.osz"}}));
}

// Files handed in from outside the window (the command line, a later start)
// take the drops' way: those handed in before the loop runs reach its first
// tick, later ones the next tick; once the loop is over they are refused and
// what was never taken is given back to be named.
TEST(Drop, FilesHandedInArriveAsDrops) {
    ManualClock clock(TimePoint(std::chrono::hours(2)));
    DropRecorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(HandInFiles({"/home/p/first.osz"}, false));
    ASSERT_TRUE(loop.Start());
    ASSERT_EQ(loop.Frame(), true);
    ASSERT_TRUE(HandInFiles({"/home/p/a.osz", "/home/p/b.osz"}));
    clock.AdvanceMs(5);
    ASSERT_EQ(loop.Frame(), true);
    clock.AdvanceMs(5);
    ASSERT_EQ(loop.Frame(), true);
    EXPECT_EQ(rec.drops, (std::vector<std::vector<std::string>>{{"/home/p/first.osz"},
                                                                 {"/home/p/a.osz", "/home/p/b.osz"}}));

    ASSERT_TRUE(HandInFiles({"/home/p/late.osz"}));
    EXPECT_EQ(detail::CloseHandIn(), std::vector<std::string>{"/home/p/late.osz"});
    EXPECT_FALSE(HandInFiles({"/home/p/later.osz"}));
    detail::ReopenHandIn();
}

}  // namespace
}  // namespace qv::platform

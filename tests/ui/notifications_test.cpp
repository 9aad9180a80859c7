/*
 * Tests the toast notifier on a manual clock. It checks how many toasts show at once and when a
 * queued one takes a freed place, the push sound and that it plays outside the notifier's lock,
 * option defaults, the enter, hold and exit animation, wrapping and sizing, drawing stacked from
 * the top-right corner, and pushes from several threads. The Toasts fixture installs a recording
 * sound player before each test and removes it after. Its step helper advances the clock before
 * calling Update, so every timing check below follows that order.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_face.h"
#include "support/sanitizers.h"
#include "ui/notifications.h"

namespace qv::ui {
namespace {

using platform::Color;

// The colour of c drawn over opaque black, as 8-bit blending gives it.
Color overBlack(Color c) { return {uint8_t(c.r * c.a / 255), uint8_t(c.g * c.a / 255), uint8_t(c.b * c.a / 255), 255}; }

::testing::AssertionResult near(Color got, Color want) {
    // A difference of at most 1 per channel is accepted, so rounding in 8-bit blending does not
    // fail a pixel check.
    auto d = [](int a, int b) { return std::abs(a - b); };
    if (d(got.r, want.r) <= 1 && d(got.g, want.g) <= 1 && d(got.b, want.b) <= 1 && d(got.a, want.a) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                                         << int(got.a) << ") want (" << int(want.r) << "," << int(want.g) << ","
                                         << int(want.b) << "," << int(want.a) << ")";
}

// A notifier on a manual clock, with the push sounds recorded.
class Toasts : public ::testing::Test {
protected:
    void SetUp() override {
        // Pushes can come from other threads, as in PushFromManyThreads, so each append is guarded
        // by soundsMu.
        SetToastSoundPlayer([this](std::string_view name) {
            std::lock_guard lk(soundsMu);
            sounds.emplace_back(name);
        });
    }
    // The installed lambda captures this, so it is removed before the fixture is destroyed.
    void TearDown() override { SetToastSoundPlayer(nullptr); }

    // Moving the clock first means one Update sees the whole step at once.
    void step(double ms) {
        clock.AdvanceMs(ms);
        n.Update();
    }
    std::vector<std::string> activeTexts() {
        std::vector<std::string> v;
        for (const auto& t : n.Active()) v.push_back(t.Text);
        return v;
    }

    // clock is declared before n, so it is constructed first; n is built from it.
    ManualClock clock;
    Notifier n{clock};
    std::mutex soundsMu;
    std::vector<std::string> sounds;
};

TEST_F(Toasts, FourShownTheFifthWaitsForAPlace) {
    n.Push("one", Kind::Info);
    step(100);
    // At this point "one" has run 100 ms. Three of these fill the four places and the fifth waits
    // in the queue.
    for (const char* t : {"two", "three", "four", "five"}) n.Push(t, Kind::Success);
    EXPECT_EQ(activeTexts(), (std::vector<std::string>{"one", "two", "three", "four"}));
    ASSERT_EQ(n.Queued().size(), 1u);
    // Every sound is heard at push, the waiting toast's too.
    EXPECT_EQ(sounds, (std::vector<std::string>{"ui_info.mp3", "ui_success.mp3", "ui_success.mp3", "ui_success.mp3",
                                                "ui_success.mp3"}));

    // 100 + 2099 = 2199 ms, one short of the default total of 180 + 1800 + 220 = 2200.
    step(2099);  // "one" has run 2199 ms of its 2200
    EXPECT_EQ(n.Active().size(), 4u);
    // At 2200 ms "one" expires and "five" leaves the queue for the freed place at the back.
    step(1);
    EXPECT_EQ(activeTexts(), (std::vector<std::string>{"two", "three", "four", "five"}));
    EXPECT_TRUE(n.Queued().empty());
    EXPECT_EQ(n.Active().back().stateT, 0);  // its animation starts now
    EXPECT_EQ(sounds.size(), 5u);            // and nothing more is played
}

// The push sound plays after the notifier's lock is released: a player that
// takes its time never holds up the frame loop's Update.
TEST_F(Toasts, TheSoundPlaysOutsideTheLock) {
    // playing signals that the player has started; release holds it inside the player until the
    // frame has been checked.
    std::promise<void> playing, release;
    std::shared_future<void> released = release.get_future().share();
    SetToastSoundPlayer([&](std::string_view) {
        playing.set_value();
        released.wait();
    });
    // This thread stays blocked inside the player until release is set.
    std::thread pusher([&] { n.Push("slow sound", Kind::Error); });
    playing.get_future().wait();
    // Update runs on its own thread, so a frame stuck behind the lock times out here instead of
    // hanging the test.
    auto frame = std::async(std::launch::async, [&] {
        step(16);
        return n.Active().size();
    });
    auto status = frame.wait_for(qv::testing::Patience(std::chrono::seconds(5)));
    // Release is set before the join in both outcomes; otherwise the pusher would never return and
    // join would block.
    release.set_value();
    pusher.join();
    ASSERT_EQ(status, std::future_status::ready) << "Update waited for the sound";
    // One toast: the error pushed by the blocked thread.
    EXPECT_EQ(frame.get(), 1u);
}

TEST_F(Toasts, DefaultsReplaceZeroAndNegativeOptions) {
    Options zero;
    Options negative;
    negative.HoldMS = -5;
    negative.MaxWidth = -1;
    Options custom;
    custom.EnterMS = 100;
    custom.HoldMS = 2600;
    custom.ExitMS = 300;
    custom.MaxWidth = 480;
    custom.Padding = 6;
    struct Case {
        const Options* opts;
        int enter, hold, exit, total, maxWidth, padding, radius;
    };
    // nullptr, all-zero and negative options all fall back to the defaults. The custom case shows
    // totalMS is the sum of the phases: 100 + 2600 + 300 = 3000.
    const Case cases[] = {
        {nullptr, 180, 1800, 220, 2200, 420, 12, 10},
        {&zero, 180, 1800, 220, 2200, 420, 12, 10},
        {&negative, 180, 1800, 220, 2200, 420, 12, 10},
        {&custom, 100, 2600, 300, 3000, 480, 6, 10},
    };
    for (const auto& c : cases) {
        // A fresh notifier per case keeps earlier toasts from taking places; it shares the
        // fixture's clock.
        Notifier local(clock);
        local.Push("x", Kind::Info, c.opts);
        auto t = local.Active().at(0);
        EXPECT_EQ(t.enterMS, c.enter);
        EXPECT_EQ(t.holdMS, c.hold);
        EXPECT_EQ(t.exitMS, c.exit);
        EXPECT_EQ(t.totalMS, c.total);
        EXPECT_EQ(t.Opts.HoldMS, c.hold);
        EXPECT_EQ(t.Opts.MaxWidth, c.maxWidth);
        EXPECT_EQ(t.Opts.Padding, c.padding);
        EXPECT_EQ(t.Opts.CornerRadius, c.radius);
    }
}

TEST_F(Toasts, AnimationEntersHoldsAndExits) {
    n.Push("hi", Kind::Info);
    struct Case {
        double atMs, a, s;
    };
    // The values follow cubic easing over a 40 px slide. At 90 of 180 ms of entry, (1 - 0.5)^3 =
    // 1/8 of the fade remains, so a = 0.875 and s = 5. The exit mirrors this with p^3, where p
    // runs from 0 at 1980 ms to 219/220 at 2199 ms.
    const Case cases[] = {
        {0, 0, 40},         // not visible yet
        {90, 0.875, 5},     // half the entry: seven eighths, 5 px right
        {180, 1, 0},        // held
        {1980, 1, 0},       // last moment of the hold
        {2090, 0.875, 5},   // half the exit
        {2199, 1 - std::pow(219.0 / 220, 3), std::pow(219.0 / 220, 3) * 40},
    };
    // at tracks the clock, so each case steps only the difference; the first case, at 0, steps
    // nothing.
    double at = 0;
    for (const auto& c : cases) {
        if (c.atMs > at) step(c.atMs - at);
        at = c.atMs;
        auto look = toastLook(n.Active().at(0));
        EXPECT_NEAR(look.a, c.a, 1e-9) << c.atMs;
        EXPECT_NEAR(look.s, c.s, 1e-9) << c.atMs;
    }
    // At 2200 ms the total is reached and the toast is removed.
    step(1);
    EXPECT_TRUE(n.Active().empty());
}

TEST_F(Toasts, UpdatesUnderAMillisecondApartAdvanceNothing) {
    n.Push("hi", Kind::Info);
    // Five steps of 0.6 ms make 3 ms, yet each Update drops the fraction, so nothing advances. The
    // 2.7 ms step below adds only 2.
    for (int i = 0; i < 5; ++i) step(0.6);
    EXPECT_EQ(n.Active().at(0).stateT, 0);
    step(2.7);  // whole milliseconds only
    EXPECT_EQ(n.Active().at(0).stateT, 2);
}

TEST_F(Toasts, UnknownKindsLookAndSoundLikeInfo) {
    // 7 is outside the named kinds.
    n.Push("odd", Kind(7));
    EXPECT_EQ(sounds.back(), "ui_info.mp3");
    n.Push("warn", Kind::Warn);
    EXPECT_EQ(sounds.back(), "ui_warn.mp3");
    n.Push("error", Kind::Error);
    EXPECT_EQ(sounds.back(), "ui_error.mp3");
    // 90 ms is half the entry, where the fade stands at 0.875.
    step(90);
    auto img = platform::Image::Create(800, 200);
    ASSERT_TRUE(img);
    img->Fill({0, 0, 0, 255});
    n.Draw(*img);
    auto bmp = img->ReadPixels();
    ASSERT_TRUE(bmp);
    // Inside the first toast's box, left of its text: bgInfo at 7/8 of 220.
    auto t = n.Active().at(0);
    // The box's right edge is 800 - 12. Its left is w further left, moved 5 px right by the
    // half-done slide; the probe is 3 px inside, and y is 3 px below the 12 px top margin.
    const int x = 800 - 12 - t.w + 5 + 3, y = 12 + 3;
    EXPECT_TRUE(near(bmp->At(x, y), overBlack({28, 10, 46, uint8_t(int(220 * 0.875))})));
}

TEST_F(Toasts, WrapTreatsLineFeedsAsSpacesAndNeverBreaksAWord) {
    testing::RecordingFace face;  // 7 pixels a character
    struct Case {
        std::string text;
        int maxWidth;
        std::vector<std::string> want;
    };
    // In these cases line feeds become spaces and whitespace runs collapse. A word wider than the
    // limit gets its own line, whitespace-only input comes back unchanged, width 0 means no
    // wrapping, and a carriage return is kept as text.
    const Case cases[] = {
        {"Welcome to Quorvel!\nDefault folders have been created.", 456,
         {"Welcome to Quorvel! Default folders have been created."}},
        {"Welcome to Quorvel!\nDefault folders have been created.", 140,
         {"Welcome to Quorvel!", "Default folders have", "been created."}},
        {"aaa bbb\nccc", 70, {"aaa bbb", "ccc"}},
        {"hi supercalifragilistic yo", 50, {"hi", "supercalifragilistic", "yo"}},
        {"  spaced \t\n out  ", 1000, {"spaced out"}},
        {"", 100, {""}},
        {"\n \t", 100, {"\n \t"}},
        {"no wrap", 0, {"no wrap"}},
        {"carriage\rreturn stays", 1000, {"carriage\rreturn stays"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, face, c.maxWidth), c.want) << c.text;
}

TEST_F(Toasts, SizeIsTheWidestLineNotTheWrapWidth) {
    n.fontFace = std::make_shared<testing::RecordingFace>();
    Options o;
    // 74 minus padding of 12 on each side leaves 50 px, room for 7 characters.
    o.MaxWidth = 74;  // 50 pixels of text
    n.Push("hi supercalifragilistic yo", Kind::Info, o);
    auto t = n.Active().at(0);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"hi", "supercalifragilistic", "yo"}));
    // The width comes from the widest line, 20 characters × 7 = 140, plus 24 of padding, not from
    // the 74 limit. The height is 3 lines of 13 plus 24.
    EXPECT_EQ(t.w, 20 * 7 + 24);
    EXPECT_EQ(t.h, 3 * 13 + 24);
}

TEST_F(Toasts, StackFromTheTopRightSkippingThoseNotYetVisible) {
    auto face = std::make_shared<testing::RecordingFace>();
    n.fontFace = face;
    n.Push("first", Kind::Info);
    n.Push("second", Kind::Success);
    step(500);
    // Its animation time is still 0, so it is neither drawn nor given room in the stack.
    n.Push("third", Kind::Warn);  // pushed now: at t = 0 it is not drawn
    auto img = platform::Image::Create(1280, 720);
    ASSERT_TRUE(img);
    img->Fill({0, 0, 0, 255});
    n.Draw(*img);
    ASSERT_EQ(face->calls.size(), 2u);
    const int h = 13 + 24;
    // Lines are placed by their own height: first baseline at y + padding + 13.
    EXPECT_EQ(face->calls[0].text, "first");
    // Right edge 1268, minus the box width 35 + 24 = 59, plus the 12 px padding.
    EXPECT_EQ(face->calls[0].x, 1280 - 12 - (5 * 7 + 24) + 12);
    EXPECT_EQ(face->calls[0].y, 12 + 12 + 13);
    EXPECT_EQ(face->calls[1].text, "second");
    // The second box starts below the first box's height h and an 8 px gap.
    EXPECT_EQ(face->calls[1].y, 12 + h + 8 + 12 + 13);
    EXPECT_EQ(face->calls[1].color, (Color{245, 240, 255, 255}));

    auto bmp = img->ReadPixels();
    ASSERT_TRUE(bmp);
    const int right = 1280 - 12;
    // Backgrounds (opaque text-free corners) and the shadow down and left.
    EXPECT_TRUE(near(bmp->At(right - 1, 12), overBlack({28, 10, 46, 220})));
    EXPECT_TRUE(near(bmp->At(right - 1, 12 + h + 8), overBlack({22, 71, 40, 220})));
    // At 500 ms the first two are past their 180 ms entry, so their backgrounds show their full
    // 220 alpha.
    EXPECT_TRUE(near(bmp->At(right - 1, 12 + 2 * (h + 8)), {0, 0, 0, 255}));  // the third takes no room
    EXPECT_TRUE(near(bmp->At(right + 1, 12 + 5), {0, 0, 0, 255}));            // the margin stays clear
    // The shadow sticks out 3 pixels left and down, at its own alpha.
    const int left = right - (5 * 7 + 24);
    auto img2 = platform::Image::Create(1280, 720);
    ASSERT_TRUE(img2);
    img2->Fill({255, 255, 255, 255});
    n.Draw(*img2);
    auto bmp2 = img2->ReadPixels();
    ASSERT_TRUE(bmp2);
    // On white, black shadow at alpha 140 gives 255 × (1 - 140/255) = 115. left - 2 lies within
    // the 3 px overhang and left - 4 lies beyond it.
    EXPECT_TRUE(near(bmp2->At(left - 2, 12 + h + 1), {115, 115, 115, 255}));  // 255 x (1 - 140/255)
    EXPECT_TRUE(near(bmp2->At(left - 4, 12 + h + 1), {255, 255, 255, 255}));
}

TEST_F(Toasts, PushFromManyThreads) {
    // jthreads join when destroyed, so threads.clear() below waits for every push.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) n.Push("background work finished", Kind::Success);
        });
    for (int i = 0; i < 200; ++i) {
        step(1);
        auto img = platform::Image::Create(64, 64);
        // Drawing every 50th frame runs Draw alongside concurrent pushes.
        if (i % 50 == 0 && img) n.Draw(*img);
    }
    threads.clear();
    // Only 200 ms pass, less than the 2200 ms each toast lives, so all 4 × 50 pushes are still
    // active or queued.
    EXPECT_EQ(n.Active().size() + n.Queued().size(), 200u);
    EXPECT_EQ(sounds.size(), 200u);
}

}  // namespace
}  // namespace qv::ui

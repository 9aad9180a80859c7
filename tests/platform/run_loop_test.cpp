#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/draw.h"
#include "platform/event_time.h"
#include "platform/run_loop.h"

namespace qv::platform {
namespace {

using std::chrono::milliseconds;

TimePoint T0() { return TimePoint(std::chrono::hours(2)); }
Duration msd(double ms) { return Ms(ms); }

TEST(TickScheduler, RunsEveryTickUpToNowAndCapsAStall) {
    TickScheduler s(1000, 100);
    s.Reset(T0());
    EXPECT_EQ(s.Due(T0()), 1);
    EXPECT_EQ(s.Take(), T0());
    EXPECT_EQ(s.Due(T0() + msd(0.5)), 0);
    // At 3.2 ms the ticks of 1, 2 and 3 ms are due.
    EXPECT_EQ(s.Due(T0() + msd(3.2)), 3);
    EXPECT_EQ(s.Take(), T0() + msd(1));
    s.Take();
    EXPECT_EQ(s.Take(), T0() + msd(3));
    // A half-second stall runs only the newest 100 ticks.
    TimePoint late = T0() + msd(503);
    EXPECT_EQ(s.Due(late), 100);
    EXPECT_EQ(s.Dropped(), 400u);
    TimePoint last{};
    for (int i = 0; i < 100; ++i) last = s.Take();
    EXPECT_EQ(last, late);
    EXPECT_EQ(s.Due(late), 0);
}

TEST(InputTracker, PressAndReleaseSemantics) {
    InputTracker tr;
    auto key = [&](Key k, bool down, double ms) {
        InputEvent e;
        e.type = down ? InputEvent::Type::KeyDown : InputEvent::Type::KeyUp;
        e.key = k;
        e.time = T0() + msd(ms);
        tr.Push(e);
    };
    key(Key::Z, true, 0.2);
    key(Key::Z, false, 0.6);  // a tap shorter than a tick still counts as a press
    key(Key::ControlLeft, true, 0.7);
    const Input& a = tr.BeginTick(T0() + msd(1));
    EXPECT_TRUE(a.IsKeyJustPressed(Key::Z));
    EXPECT_FALSE(a.IsKeyHeld(Key::Z));
    EXPECT_TRUE(a.IsKeyJustReleased(Key::Z));
    EXPECT_TRUE(a.IsKeyJustPressed(Key::Control));
    EXPECT_TRUE(a.IsKeyHeld(Key::Control));
    EXPECT_EQ(a.keyEvents.size(), 3u);

    key(Key::ControlRight, true, 1.5);
    const Input& b = tr.BeginTick(T0() + msd(2));
    EXPECT_FALSE(b.IsKeyJustPressed(Key::Control)) << "already held through the left key";
    EXPECT_TRUE(b.IsKeyJustPressed(Key::ControlRight));
    std::vector<Key> held;
    b.AppendHeldKeys(held);
    EXPECT_EQ(held, (std::vector<Key>{Key::ControlLeft, Key::ControlRight, Key::Control}));

    key(Key::ControlLeft, false, 2.1);
    key(Key::ControlRight, false, 2.2);
    const Input& c = tr.BeginTick(T0() + msd(3));
    EXPECT_TRUE(c.IsKeyJustReleased(Key::Control));
    EXPECT_FALSE(c.IsKeyHeld(Key::Control));
}

TEST(InputTracker, MouseWheelTextAndTouches) {
    InputTracker tr;
    using T = InputEvent::Type;
    auto push = [&](T type, double ms, float x = 0, float y = 0) {
        InputEvent e;
        e.type = type;
        e.time = T0() + msd(ms);
        e.x = x;
        e.y = y;
        tr.Push(e);
    };
    auto pushFull = [&](InputEvent e, double ms) {
        e.time = T0() + msd(ms);
        tr.Push(std::move(e));
    };
    push(T::MouseMove, 0.1, 10, 20);
    InputEvent down;
    down.type = T::MouseDown;
    down.button = MouseButton::Right;
    down.x = 11;
    down.y = 21;
    pushFull(down, 0.2);
    push(T::Wheel, 0.3, 0, 1);
    push(T::Wheel, 0.4, 0.5f, 2);
    InputEvent text;
    text.type = T::Text;
    text.text = "é";
    pushFull(text, 0.5);
    InputEvent touch;
    touch.type = T::TouchDown;
    touch.x = 5;
    touch.y = 6;
    touch.touch = 7;
    pushFull(touch, 0.6);
    const Input& a = tr.BeginTick(T0() + msd(1));
    EXPECT_EQ(a.mouseX, 11);
    EXPECT_TRUE(a.IsMouseJustPressed(MouseButton::Right));
    EXPECT_FALSE(a.IsMouseJustPressed(MouseButton::Left));
    EXPECT_DOUBLE_EQ(a.wheelY, 3);
    EXPECT_DOUBLE_EQ(a.wheelX, 0.5);
    EXPECT_EQ(a.text, "é");
    ASSERT_EQ(a.touches.size(), 1u);
    EXPECT_EQ(a.touches[0].x, 5);

    touch.type = T::TouchUp;
    pushFull(touch, 1.5);
    const Input& b = tr.BeginTick(T0() + msd(2));
    EXPECT_FALSE(b.IsMouseJustPressed(MouseButton::Right));
    EXPECT_TRUE(b.IsMouseHeld(MouseButton::Right));
    EXPECT_EQ(b.wheelY, 0);
    EXPECT_TRUE(b.text.empty());
    EXPECT_TRUE(b.touches.empty());
}

// Records the tick on which Z went down and draws a fixed picture.
class Recorder : public LoopClient {
public:
    std::vector<TimePoint> ticks;
    std::optional<TimePoint> zTick, zEventTime;
    int layoutW = 0, layoutH = 0;

    void Update(const Input& in) override {
        ticks.push_back(in.time);
        if (in.IsKeyJustPressed(Key::Z)) {
            zTick = in.time;
            zEventTime = in.keyEvents.at(0).time;
        }
    }
    void Draw(Image& screen) override {
        screen.Fill({0, 0, 64, 255});
        FillRect(screen, 10, 10, 20, 5, {255, 128, 0, 255});
    }
    std::pair<int, int> Layout(int w, int h) override {
        layoutW = w;
        layoutH = h;
        return {w / 4, h / 4};
    }
};

TEST(RunLoop, KeyEventLandsOnTheTickItsTimeFallsIn) {
    ManualClock clock(T0());
    Recorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(loop.Start());
    ASSERT_EQ(loop.Frame(), true);
    ASSERT_EQ(rec.ticks.size(), 1u);

    // A 16.7 ms frame; the key went down 7.4 ms into it.
    InputEvent e;
    e.type = InputEvent::Type::KeyDown;
    e.key = Key::Z;
    e.time = T0() + msd(7.4);
    loop.Inject(e);
    clock.AdvanceMs(16.7);
    ASSERT_EQ(loop.Frame(), true);
    EXPECT_EQ(rec.ticks.size(), 17u);  // ticks at 0, 1, ..., 16 ms
    ASSERT_TRUE(rec.zTick);
    EXPECT_EQ(*rec.zTick, T0() + msd(8));
    EXPECT_EQ(*rec.zEventTime, T0() + msd(7.4));
    EXPECT_EQ(loop.Frames(), 2u);
}

TEST(RunLoop, DrawsAFrameThatReadsBackPixelByPixel) {
    ManualClock clock(T0());
    Recorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(loop.Start());
    ASSERT_EQ(loop.Frame(), true);
    EXPECT_GT(rec.layoutW, 0);
    const Image& screen = loop.Screen();
    EXPECT_EQ(screen.Width(), rec.layoutW / 4);
    auto px = screen.ReadPixels();
    ASSERT_TRUE(px);
    for (int y = 0; y < px->height; ++y)
        for (int x = 0; x < px->width; ++x) {
            bool inRect = x >= 10 && x < 30 && y >= 10 && y < 15;
            Color want = inRect ? Color{255, 128, 0, 255} : Color{0, 0, 64, 255};
            ASSERT_EQ(px->At(x, y), want) << x << "," << y;
        }
}

TEST(RunLoop, MeasuresTicksAndFramesPerSecond) {
    ManualClock clock(T0());
    Recorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(loop.Start());
    for (int i = 0; i < 130; ++i) {
        ASSERT_EQ(loop.Frame(), true);
        clock.AdvanceMs(10);
    }
    EXPECT_NEAR(loop.FPS(), 100, 1);
    EXPECT_NEAR(loop.TPS(), 1000, 10);
}

// Window-system stamps (whole ms on the server's own clock, wrapping at
// 2^32) placed on ours: the offset is learnt from the least delayed event,
// a stamp lands in the middle of its millisecond, never after it was taken.
TEST(WindowTimeMapper, PlacesServerStampsOnOurClock) {
    WindowTimeMapper m;
    const TimePoint epoch = T0() - msd(5000.25);  // the server's 0 on our line
    auto stamp = [&](double trueMs) { return std::uint32_t(std::int64_t(trueMs) & 0xFFFFFFFF); };
    auto at = [&](double serverMs) { return epoch + msd(serverMs); };
    // Taken up 20 ms late (a slow frame): believed at first, clamped to now.
    auto a = m.Map(stamp(100.4), at(120.4));
    ASSERT_TRUE(a);
    EXPECT_LE(*a, at(120.4));
    // A prompt event teaches the true offset...
    auto b = m.Map(stamp(200.1), at(200.2));
    ASSERT_TRUE(b);
    EXPECT_NEAR(ToMs(*b - at(200.1)), 0, 0.6);
    // ...which then places late ones where they happened.
    auto c = m.Map(stamp(233.7), at(266.0));
    ASSERT_TRUE(c);
    EXPECT_NEAR(ToMs(*c - at(233.7)), 0, 0.6);
    // Across the 32-bit wrap of the server's clock.
    const double wrap = 4294967296.0;
    WindowTimeMapper w;
    auto atW = [&](double serverMs) { return epoch + msd(serverMs); };
    ASSERT_TRUE(w.Map(std::uint32_t(std::int64_t(wrap - 10)), atW(wrap - 10 + 0.1)));
    auto d = w.Map(std::uint32_t(std::int64_t(wrap + 5) & 0xFFFFFFFF), atW(wrap + 30));
    ASSERT_TRUE(d);
    EXPECT_NEAR(ToMs(*d - atW(wrap + 5)), 0.5, 0.6);
    // A stamp from another clock altogether is not believed.
    EXPECT_FALSE(w.Map(std::uint32_t(std::int64_t(wrap - 50000) & 0xFFFFFFFF), atW(wrap + 31)));
}

// A server on this machine stamps with our own monotonic clock's
// milliseconds: events taken up only after long frames are placed where
// they happened from the very first one, with no prompt event to learn from.
TEST(WindowTimeMapper, AServerCountingOurClockNeedsNoPromptEvent) {
    struct Case {
        const char* name;
        TimePoint first;  // when the first event happened
    };
    const double wrap = 4294967296.0;
    const Case cases[] = {
        {"an ordinary moment", T0() + msd(0.37)},
        {"just before the server's counter wraps", TimePoint(msd(3 * wrap - 300.6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowTimeMapper m;
        auto stamp = [](TimePoint t) {
            return std::uint32_t(std::int64_t(std::floor(ToMs(t.time_since_epoch()))) & 0xFFFFFFFF);
        };
        // Each taken up at the end of a 200 ms frame, 10 to 190 ms late.
        for (int i = 0; i < 6; ++i) {
            const TimePoint at = c.first + msd(173.3 * i);
            const TimePoint taken = at + msd(190 - 36 * i);
            auto t = m.Map(stamp(at), taken);
            ASSERT_TRUE(t) << i;
            EXPECT_NEAR(ToMs(*t - at), 0, 1.0) << "event " << i;
        }
    }
}

// Stands in for the window system: events appear when their time has come.
class ScriptedSource : public EventSource {
public:
    std::vector<InputEvent> events;  // by time
    int polls = 0;
    bool Poll(TimePoint now, std::vector<InputEvent>& out) override {
        ++polls;
        while (!events.empty() && events.front().time <= now) {
            out.push_back(events.front());
            events.erase(events.begin());
        }
        return true;
    }
};

// Every tick takes events first; ticks keep their scheduled times; without
// vsync frames come at most max_fps times a second.
TEST(RunLoop, EventsBeforeEveryTickAndFramesCapped) {
    ManualClock clock(T0());
    Recorder rec;
    ScriptedSource src;
    InputEvent e;
    e.type = InputEvent::Type::KeyDown;
    e.key = Key::Z;
    e.time = T0() + msd(2.5);
    src.events.push_back(e);
    RunOptions o;
    o.events = &src;
    RunLoop loop(rec, clock, o);
    ASSERT_TRUE(loop.Start());
    const int fpsBefore = MaxFPS();
    SetMaxFPS(100);
    ASSERT_EQ(loop.Frame(), true);  // a frame at 0: the next is due at 10 ms
    clock.AdvanceMs(4.2);
    int pollsBefore = src.polls;
    ASSERT_TRUE(loop.RunTicks());
    EXPECT_EQ(src.polls - pollsBefore, 4);  // ticks at 1, 2, 3, 4 ms
    ASSERT_TRUE(rec.zTick);
    EXPECT_EQ(*rec.zTick, T0() + msd(3));
    EXPECT_EQ(*rec.zEventTime, T0() + msd(2.5));
    EXPECT_EQ(rec.ticks.back(), T0() + msd(4));
    EXPECT_FALSE(loop.FrameDue(clock.Now()));
    EXPECT_EQ(loop.NextWake(), T0() + msd(5));
    clock.AdvanceMs(6);
    EXPECT_TRUE(loop.FrameDue(clock.Now()));
    SetMaxFPS(0);
    EXPECT_TRUE(loop.FrameDue(clock.Now()));
    SetMaxFPS(fpsBefore);
}

// Records every tick's time and what was pressed in it.
class PressLog : public LoopClient {
public:
    struct Press {
        TimePoint tick, at;  // the tick's time, the event's own
        Key key;
    };
    std::vector<TimePoint> ticks;
    std::vector<Press> keys;
    std::vector<TimePoint> clicks;  // ticks with a left click
    void Update(const Input& in) override {
        ticks.push_back(in.time);
        for (const KeyEvent& k : in.keyEvents) {
            if (!k.down) continue;
            EXPECT_TRUE(in.IsKeyJustPressed(k.key)) << "a press in a tick that does not report it";
            keys.push_back({in.time, k.time, k.key});
        }
        if (in.IsMouseJustPressed(MouseButton::Left)) clicks.push_back(in.time);
    }
    void Draw(Image&) override {}
    std::pair<int, int> Layout(int w, int h) override { return {w / 8, h / 8}; }
};

// A frame that takes long (a slow software frame, a stall) with presses
// stamped inside it: each press still gets a tick of its own, the first one
// scheduled after it (ticks take what happened before their own time),
// whatever else was taken with it; the catch-up stays
// capped where nothing happens.
TEST(RunLoop, PressesInsideALongFrameKeepTheirOwnTicks) {
    using T = InputEvent::Type;
    struct Case {
        const char* name;
        double frameMs;
        std::vector<double> zPresses;  // ms into the frame; each held 5 ms
        std::vector<double> clicks;    // likewise, left button
        bool pumpStampedMotionFirst;   // a motion stamped at the frame's end arrives first
    };
    const Case cases[] = {
        {"a 16 ms frame", 16.7, {2.2, 9.5}, {}, false},
        {"a 200 ms frame, two presses 12 ms apart early in it", 200, {30.4, 42.4}, {60.1, 72.3}, false},
        {"a 200 ms frame, presses late in it", 200, {150.5, 162.5, 174.5}, {}, false},
        {"a 3 s stall", 3000, {10.5, 22.5, 1500, 2990.2}, {700, 712}, false},
        {"a 200 ms frame, the presses behind a later event", 200, {30.4, 42.4}, {60.1, 72.3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(T0());
        PressLog log;
        RunLoop loop(log, clock);
        ASSERT_TRUE(loop.Start());
        ASSERT_EQ(loop.Frame(), true);
        // The frame: time passes; meanwhile the window system queues events.
        clock.AdvanceMs(c.frameMs);
        std::vector<InputEvent> evs;
        auto add = [&](T type, double ms, Key key = Key::Z) {
            InputEvent e;
            e.type = type;
            e.key = key;
            e.time = T0() + msd(ms);
            e.x = 5;
            e.y = 5;
            evs.push_back(e);
        };
        for (double ms = 0.3; ms < c.frameMs; ms += 1) add(T::MouseMove, ms);
        for (double ms : c.zPresses) {
            add(T::KeyDown, ms);
            add(T::KeyUp, ms + 5);
        }
        for (double ms : c.clicks) {
            add(T::MouseDown, ms);
            add(T::MouseUp, ms + 5);
        }
        std::stable_sort(evs.begin(), evs.end(), [](auto& a, auto& b) { return a.time < b.time; });
        if (c.pumpStampedMotionFirst) {
            // Stamped when it was taken, it holds back the earlier ones queued behind it.
            add(T::MouseMove, c.frameMs - 0.1);
            std::rotate(evs.begin(), evs.end() - 1, evs.end());
        }
        for (auto& e : evs) loop.Inject(e);
        ASSERT_EQ(loop.Frame(), true);
        clock.AdvanceMs(10);
        ASSERT_EQ(loop.Frame(), true);  // a short frame after: anything left waiting

        EXPECT_EQ(log.keys.size(), c.zPresses.size());
        for (std::size_t i = 0; i < std::min(log.keys.size(), c.zPresses.size()); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(log.keys[i].at, T0() + msd(c.zPresses[i])) << "the press keeps its own time";
            if (i > 0) {
                EXPECT_GT(log.keys[i].tick, log.keys[i - 1].tick) << "two presses in one tick";
            }
            if (!c.pumpStampedMotionFirst) {
                EXPECT_EQ(log.keys[i].tick, T0() + msd(std::floor(c.zPresses[i]) + 1)) << "the tick after the press";
            }
        }
        EXPECT_EQ(log.clicks.size(), c.clicks.size());
        for (std::size_t i = 0; i < std::min(log.clicks.size(), c.clicks.size()); ++i) {
            if (i > 0) {
                EXPECT_GT(log.clicks[i], log.clicks[i - 1]);
            }
            if (!c.pumpStampedMotionFirst) {
                EXPECT_EQ(log.clicks[i], T0() + msd(std::floor(c.clicks[i]) + 1));
            }
        }
        EXPECT_TRUE(std::is_sorted(log.ticks.begin(), log.ticks.end()));
        EXPECT_EQ(std::adjacent_find(log.ticks.begin(), log.ticks.end()), log.ticks.end());
        // Still a capped catch-up: the newest 100 ticks, the ones taking an
        // event, the first frame's tick and the short frame's.
        const std::size_t events = 2 * (c.zPresses.size() + c.clicks.size());
        EXPECT_LE(log.ticks.size(), std::min<std::size_t>(std::size_t(c.frameMs) + 12, 100 + events + 13));
    }
}

TEST(RunLoop, RequestQuitEndsTheLoop) {
    ManualClock clock(T0());
    Recorder rec;
    RunLoop loop(rec, clock);
    ASSERT_TRUE(loop.Start());
    RequestQuit();
    EXPECT_EQ(loop.Frame(), false);
}

}  // namespace
}  // namespace qv::platform

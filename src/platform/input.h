#pragma once
// The input snapshot each update tick receives, and the tracker that builds
// it from timestamped events. An event belongs to the first tick scheduled
// after it happened, so a key press keeps its time whatever the frame rate.
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/keys.h"

namespace qv::platform {

enum class MouseButton : std::uint8_t { Left = 0, Middle = 1, Right = 2 };
inline constexpr int kMouseButtonCount = 3;

struct Touch {
    std::int64_t id = 0;
    int x = 0, y = 0;  // window pixels
};

struct KeyEvent {
    Key key{};
    bool down = false;
    TimePoint time{};  // when it happened, on the game clock's time line
};

// What a frame draws of the pointer: where the mouse is and which buttons
// are held. A small copy, so that a frame never reads a tick's input, which
// is gone by the time the frame is drawn.
struct Pointer {
    int x = 0, y = 0;  // window pixels
    std::array<bool, kMouseButtonCount> held{};

    bool IsHeld(MouseButton b) const { return held[std::size_t(b)]; }
};

struct Input {
    TimePoint time{};  // the tick's scheduled time; events before it are in
    std::bitset<kKeyCount> held, pressed, released;
    std::vector<KeyEvent> keyEvents;  // this tick's physical key changes, in order
    std::string text;                 // characters typed this tick, UTF-8
    int mouseX = 0, mouseY = 0;
    // The screen the pointer's coordinates refer to: the size of the last
    // frame drawn (0 before the first).
    int screenW = 0, screenH = 0;
    std::array<bool, kMouseButtonCount> mouseHeld{}, mousePressed{}, mouseReleased{};
    double wheelX = 0, wheelY = 0;  // this tick's scrolling; +y away from the user
    std::vector<Touch> touches;     // every active touch
    std::vector<std::string> dropped;  // paths of files and folders dropped on the window this tick

    bool IsKeyHeld(Key k) const { return held[std::size_t(k)]; }
    bool IsKeyJustPressed(Key k) const { return pressed[std::size_t(k)]; }
    bool IsKeyJustReleased(Key k) const { return released[std::size_t(k)]; }
    bool IsMouseHeld(MouseButton b) const { return mouseHeld[std::size_t(b)]; }
    bool IsMouseJustPressed(MouseButton b) const { return mousePressed[std::size_t(b)]; }
    bool IsMouseJustReleased(MouseButton b) const { return mouseReleased[std::size_t(b)]; }
    Pointer PointerState() const { return {mouseX, mouseY, mouseHeld}; }
    // Every held key, either-side keys included, in key order.
    void AppendHeldKeys(std::vector<Key>& out) const;
    void AppendJustPressedKeys(std::vector<Key>& out) const;
};

// One raw event on the game clock's time line.
struct InputEvent {
    enum class Type : std::uint8_t {
        KeyDown, KeyUp, Text, MouseMove, MouseDown, MouseUp, Wheel, TouchDown, TouchMove, TouchUp, Drop
    };
    Type type = Type::KeyDown;
    TimePoint time{};
    Key key{};
    MouseButton button = MouseButton::Left;
    float x = 0, y = 0;     // pointer position, or the wheel's x/y amount
    std::int64_t touch = 0;  // touch id
    std::string text;        // Text: the characters; Drop: the dropped path
};

class InputTracker {
public:
    // Events are queued in arrival order.
    void Push(InputEvent e);
    // The snapshot for the tick scheduled at tickTime: every queued event
    // that happened before tickTime is applied, later ones wait. A second
    // press of a key (or button, or touch) already pressed in this tick
    // waits for the next tick with everything after it, so two presses are
    // never merged into one however late they are taken.
    const Input& BeginTick(TimePoint tickTime);
    // The size of the frame just drawn, carried by every tick from now on.
    void SetScreenSize(int w, int h) {
        cur_.screenW = w;
        cur_.screenH = h;
    }
    const Input& Current() const { return cur_; }
    std::size_t Pending() const { return pending_.size(); }
    // When the first waiting event that is more than pointer motion (a key,
    // a button, a touch going down or up, text, wheel, a drop) can be
    // applied: its own time, or a later one when an event queued before it
    // is later still. Empty when none waits.
    std::optional<TimePoint> NextDiscreteEventTime() const;

private:
    void apply(const InputEvent& e);
    bool pressedAgain(const InputEvent& e) const;

    std::deque<InputEvent> pending_;
    Input cur_;
    std::bitset<kKeyCount> prevHeld_;
};

}  // namespace qv::platform

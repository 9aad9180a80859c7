/*
 * Builds each tick's Input snapshot from queued, timestamped events. Push only queues. BeginTick
 * clears the per-tick fields of the one snapshot cur_, then feeds events timed before the tick
 * through apply, stopping early when pressedAgain spots a repeated press. It then derives the
 * either-side modifier keys against prevHeld_. Held keys, buttons, touches and mouse position
 * carry over between ticks, while presses, releases, text, drops and wheel reset each tick.
 */
#include "platform/input.h"

#include <algorithm>

namespace qv::platform {

void Input::AppendHeldKeys(std::vector<Key>& out) const {
    for (int i = 0; i < kKeyCount; ++i)
        if (held[std::size_t(i)]) out.push_back(Key(i));
}

void Input::AppendJustPressedKeys(std::vector<Key>& out) const {
    for (int i = 0; i < kKeyCount; ++i)
        if (pressed[std::size_t(i)]) out.push_back(Key(i));
}

void InputTracker::Push(InputEvent e) { pending_.push_back(std::move(e)); }

void InputTracker::apply(const InputEvent& e) {
    using T = InputEvent::Type;
    auto bi = std::size_t(e.button);
    switch (e.type) {
        case T::KeyDown: {
            auto k = std::size_t(e.key);
            // A KeyDown for a key already held is logged as an event but does not set pressed
            // again.
            if (!cur_.held[k]) cur_.pressed[k] = true;
            cur_.held[k] = true;
            cur_.keyEvents.push_back({e.key, true, e.time});
            break;
        }
        case T::KeyUp: {
            auto k = std::size_t(e.key);
            // A KeyUp for a key not held sets no release; only the event log and held change.
            if (cur_.held[k]) cur_.released[k] = true;
            cur_.held[k] = false;
            cur_.keyEvents.push_back({e.key, false, e.time});
            break;
        }
        case T::Text: cur_.text += e.text; break;
        case T::MouseMove:
            cur_.mouseX = int(e.x);
            cur_.mouseY = int(e.y);
            break;
        case T::MouseDown:
            // Buttons beyond the tracked count are ignored entirely, position included.
            if (bi >= kMouseButtonCount) break;
            cur_.mouseX = int(e.x);
            cur_.mouseY = int(e.y);
            if (!cur_.mouseHeld[bi]) cur_.mousePressed[bi] = true;
            cur_.mouseHeld[bi] = true;
            break;
        case T::MouseUp:
            if (bi >= kMouseButtonCount) break;
            cur_.mouseX = int(e.x);
            cur_.mouseY = int(e.y);
            if (cur_.mouseHeld[bi]) cur_.mouseReleased[bi] = true;
            cur_.mouseHeld[bi] = false;
            break;
        case T::Wheel:
            cur_.wheelX += e.x;
            cur_.wheelY += e.y;
            break;
        case T::TouchDown:
        case T::TouchMove: {
            // Down and move both insert or update by id, so a move for an unknown id adds the
            // touch.
            auto it = std::find_if(cur_.touches.begin(), cur_.touches.end(),
                                   [&](const Touch& t) { return t.id == e.touch; });
            if (it == cur_.touches.end()) cur_.touches.push_back({e.touch, int(e.x), int(e.y)});
            else { it->x = int(e.x); it->y = int(e.y); }
            break;
        }
        case T::TouchUp:
            std::erase_if(cur_.touches, [&](const Touch& t) { return t.id == e.touch; });
            break;
        case T::Drop: cur_.dropped.push_back(e.text); break;
    }
}

bool InputTracker::pressedAgain(const InputEvent& e) const {
    using T = InputEvent::Type;
    switch (e.type) {
        case T::KeyDown:
            // Checks keyEvents rather than pressed, so down, up, down within one tick still makes
            // the second down wait.
            for (const KeyEvent& k : cur_.keyEvents)
                if (k.down && k.key == e.key) return true;
            return false;
        case T::MouseDown: {
            auto bi = std::size_t(e.button);
            return bi < kMouseButtonCount && cur_.mousePressed[bi];
        }
        default: return false;
    }
}

std::optional<TimePoint> InputTracker::NextDiscreteEventTime() const {
    using T = InputEvent::Type;
    std::optional<TimePoint> latest;
    for (const InputEvent& e : pending_) {
        // Keeps the largest time seen so far, because arrival order need not match time order: a
        // move at 10 queued before a key at 8 gives 10.
        latest = latest ? std::max(*latest, e.time) : e.time;
        if (e.type != T::MouseMove && e.type != T::TouchMove) return latest;
    }
    return std::nullopt;
}

const Input& InputTracker::BeginTick(TimePoint tickTime) {
    cur_.time = tickTime;
    cur_.pressed.reset();
    cur_.released.reset();
    cur_.keyEvents.clear();
    cur_.text.clear();
    cur_.dropped.clear();
    cur_.mousePressed = {};
    cur_.mouseReleased = {};
    cur_.wheelX = cur_.wheelY = 0;

    // Either-side keys are derived below; drop last tick's values first.
    constexpr std::pair<Key, std::pair<Key, Key>> sides[] = {
        {Key::Alt, {Key::AltLeft, Key::AltRight}},
        {Key::Control, {Key::ControlLeft, Key::ControlRight}},
        {Key::Shift, {Key::ShiftLeft, Key::ShiftRight}},
        {Key::Meta, {Key::MetaLeft, Key::MetaRight}},
    };
    for (auto& [v, lr] : sides) cur_.held[std::size_t(v)] = false;

    // The first event that cannot be applied stops the loop, so later events wait even if their
    // times are earlier, and order is kept.
    while (!pending_.empty() && pending_.front().time < tickTime && !pressedAgain(pending_.front())) {
        apply(pending_.front());
        pending_.pop_front();
    }

    for (auto& [v, lr] : sides) {
        auto vi = std::size_t(v), l = std::size_t(lr.first), r = std::size_t(lr.second);
        bool held = cur_.held[l] || cur_.held[r];
        // Pressing the right side while the left is already held does not report the combined key
        // as pressed again.
        cur_.pressed[vi] = (cur_.pressed[l] || cur_.pressed[r]) && !prevHeld_[vi];
        cur_.released[vi] = !held && prevHeld_[vi];
        cur_.held[vi] = held;
    }
    // Taken after the derivation, so the next tick compares the combined keys as well.
    prevHeld_ = cur_.held;
    return cur_;
}

}  // namespace qv::platform

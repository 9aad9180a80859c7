#pragma once
// Keyboard keys by the names config.json uses ("Z", "Digit0", "ArrowLeft",
// "ControlLeft" ...). Alt, Control, Shift and Meta stand for either side.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::platform {

#define QV_KEYS(K_)                                                                                                    \
    K_(A) K_(B) K_(C) K_(D) K_(E) K_(F) K_(G) K_(H) K_(I) K_(J) K_(K) K_(L) K_(M) K_(N) K_(O) K_(P) K_(Q) K_(R) K_(S) K_(T) K_(U) K_(V)    \
    K_(W) K_(X) K_(Y) K_(Z) K_(AltLeft) K_(AltRight) K_(ArrowDown) K_(ArrowLeft) K_(ArrowRight) K_(ArrowUp) K_(Backquote)       \
    K_(Backslash) K_(Backspace) K_(BracketLeft) K_(BracketRight) K_(CapsLock) K_(Comma) K_(ContextMenu) K_(ControlLeft)        \
    K_(ControlRight) K_(Delete) K_(Digit0) K_(Digit1) K_(Digit2) K_(Digit3) K_(Digit4) K_(Digit5) K_(Digit6) K_(Digit7)         \
    K_(Digit8) K_(Digit9) K_(End) K_(Enter) K_(Equal) K_(Escape) K_(F1) K_(F2) K_(F3) K_(F4) K_(F5) K_(F6) K_(F7) K_(F8) K_(F9)       \
    K_(F10) K_(F11) K_(F12) K_(F13) K_(F14) K_(F15) K_(F16) K_(F17) K_(F18) K_(F19) K_(F20) K_(F21) K_(F22) K_(F23) K_(F24) K_(Home)  \
    K_(Insert) K_(IntlBackslash) K_(MetaLeft) K_(MetaRight) K_(Minus) K_(NumLock) K_(Numpad0) K_(Numpad1) K_(Numpad2)          \
    K_(Numpad3) K_(Numpad4) K_(Numpad5) K_(Numpad6) K_(Numpad7) K_(Numpad8) K_(Numpad9) K_(NumpadAdd) K_(NumpadDecimal)        \
    K_(NumpadDivide) K_(NumpadEnter) K_(NumpadEqual) K_(NumpadMultiply) K_(NumpadSubtract) K_(PageDown) K_(PageUp) K_(Pause)  \
    K_(Period) K_(PrintScreen) K_(Quote) K_(ScrollLock) K_(Semicolon) K_(ShiftLeft) K_(ShiftRight) K_(Slash) K_(Space) K_(Tab)  \
    K_(Alt) K_(Control) K_(Shift) K_(Meta)

enum class Key : std::uint8_t {
#define QV_KEY_ENUM(n) n,
    QV_KEYS(QV_KEY_ENUM)
#undef QV_KEY_ENUM
};

#define QV_KEY_COUNT(n) +1
inline constexpr int kKeyCount = 0 QV_KEYS(QV_KEY_COUNT);
#undef QV_KEY_COUNT

// The first of the four either-side keys; every key before it is one physical key.
inline constexpr Key kFirstVirtualKey = Key::Alt;
inline constexpr bool IsVirtualKey(Key k) { return k >= kFirstVirtualKey; }

// The key's name as config.json writes it.
std::string_view KeyName(Key k);
// Any letter case ("z", "arrowleft"); nullopt for a name that is no key.
std::optional<Key> KeyFromName(std::string_view name);

// SDL scancodes (int to keep SDL out of this header). Physical keys map one
// to one; an either-side key maps to its left key. 0 is SDL's "unknown".
int KeyToScancode(Key k);
// The physical key on that scancode, or nullopt for keys the game does not know.
std::optional<Key> KeyFromScancode(int scancode);

}  // namespace qv::platform

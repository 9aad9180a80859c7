#pragma once
// Keyboard keys by the names config.json uses ("Z", "Digit0", "ArrowLeft",
// "ControlLeft" ...). Alt, Control, Shift and Meta stand for either side.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::platform {

#define QV_KEYS(X)                                                                                                    \
    X(A) X(B) X(C) X(D) X(E) X(F) X(G) X(H) X(I) X(J) X(K) X(L) X(M) X(N) X(O) X(P) X(Q) X(R) X(S) X(T) X(U) X(V)    \
    X(W) X(X) X(Y) X(Z) X(AltLeft) X(AltRight) X(ArrowDown) X(ArrowLeft) X(ArrowRight) X(ArrowUp) X(Backquote)       \
    X(Backslash) X(Backspace) X(BracketLeft) X(BracketRight) X(CapsLock) X(Comma) X(ContextMenu) X(ControlLeft)        \
    X(ControlRight) X(Delete) X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7)         \
    X(Digit8) X(Digit9) X(End) X(Enter) X(Equal) X(Escape) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9)       \
    X(F10) X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) X(Home)  \
    X(Insert) X(IntlBackslash) X(MetaLeft) X(MetaRight) X(Minus) X(NumLock) X(Numpad0) X(Numpad1) X(Numpad2)          \
    X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadDecimal)        \
    X(NumpadDivide) X(NumpadEnter) X(NumpadEqual) X(NumpadMultiply) X(NumpadSubtract) X(PageDown) X(PageUp) X(Pause)  \
    X(Period) X(PrintScreen) X(Quote) X(ScrollLock) X(Semicolon) X(ShiftLeft) X(ShiftRight) X(Slash) X(Space) X(Tab)  \
    X(Alt) X(Control) X(Shift) X(Meta)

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

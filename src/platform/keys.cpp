/*
 * Maps Key values to names and to SDL scancodes in both directions. kNames comes from the same
 * QV_KEYS list as the enum, so kNames[i] is the name of Key(i). scancodeOf gives the forward
 * mapping and ScancodeTable inverts it, for physical keys only, into a lazily built lookup array.
 */
#include "platform/keys.h"

#include <SDL_scancode.h>

#include <array>

#include "core/strings.h"

namespace qv::platform {

namespace {

// The macro turns each list entry into a string, for example Key::ArrowLeft into "ArrowLeft".
constexpr std::array<std::string_view, kKeyCount> kNames = {
#define QV_KEY_NAME(n) #n,
    QV_KEYS(QV_KEY_NAME)
#undef QV_KEY_NAME
};

// Keys in a run are computed from the first key of the run. For example, Key::C is index 2, giving
// SDL_SCANCODE_A + 2.
int scancodeOf(Key k) {
    auto i = int(k);
    if (k >= Key::A && k <= Key::Z) return SDL_SCANCODE_A + (i - int(Key::A));
    // SDL numbers F13 to F24 in a separate run from F1 to F12, so the two runs are handled apart.
    if (k >= Key::F1 && k <= Key::F12) return SDL_SCANCODE_F1 + (i - int(Key::F1));
    if (k >= Key::F13 && k <= Key::F24) return SDL_SCANCODE_F13 + (i - int(Key::F13));
    // SDL places 0 after 9 while the enum places Digit0 first, so Digit0 (and likewise Numpad0) is
    // mapped on its own.
    if (k == Key::Digit0) return SDL_SCANCODE_0;
    if (k >= Key::Digit1 && k <= Key::Digit9) return SDL_SCANCODE_1 + (i - int(Key::Digit1));
    if (k == Key::Numpad0) return SDL_SCANCODE_KP_0;
    if (k >= Key::Numpad1 && k <= Key::Numpad9) return SDL_SCANCODE_KP_1 + (i - int(Key::Numpad1));
    switch (k) {
        // The either-side keys share their left key's scancode; Alt gives the same result as
        // AltLeft.
        case Key::AltLeft: case Key::Alt: return SDL_SCANCODE_LALT;
        case Key::AltRight: return SDL_SCANCODE_RALT;
        case Key::ArrowDown: return SDL_SCANCODE_DOWN;
        case Key::ArrowLeft: return SDL_SCANCODE_LEFT;
        case Key::ArrowRight: return SDL_SCANCODE_RIGHT;
        case Key::ArrowUp: return SDL_SCANCODE_UP;
        case Key::Backquote: return SDL_SCANCODE_GRAVE;
        case Key::Backslash: return SDL_SCANCODE_BACKSLASH;
        case Key::Backspace: return SDL_SCANCODE_BACKSPACE;
        case Key::BracketLeft: return SDL_SCANCODE_LEFTBRACKET;
        case Key::BracketRight: return SDL_SCANCODE_RIGHTBRACKET;
        case Key::CapsLock: return SDL_SCANCODE_CAPSLOCK;
        case Key::Comma: return SDL_SCANCODE_COMMA;
        case Key::ContextMenu: return SDL_SCANCODE_APPLICATION;
        case Key::ControlLeft: case Key::Control: return SDL_SCANCODE_LCTRL;
        case Key::ControlRight: return SDL_SCANCODE_RCTRL;
        case Key::Delete: return SDL_SCANCODE_DELETE;
        case Key::End: return SDL_SCANCODE_END;
        case Key::Enter: return SDL_SCANCODE_RETURN;
        case Key::Equal: return SDL_SCANCODE_EQUALS;
        case Key::Escape: return SDL_SCANCODE_ESCAPE;
        case Key::Home: return SDL_SCANCODE_HOME;
        case Key::Insert: return SDL_SCANCODE_INSERT;
        case Key::IntlBackslash: return SDL_SCANCODE_NONUSBACKSLASH;
        case Key::MetaLeft: case Key::Meta: return SDL_SCANCODE_LGUI;
        case Key::MetaRight: return SDL_SCANCODE_RGUI;
        case Key::Minus: return SDL_SCANCODE_MINUS;
        case Key::NumLock: return SDL_SCANCODE_NUMLOCKCLEAR;
        case Key::NumpadAdd: return SDL_SCANCODE_KP_PLUS;
        case Key::NumpadDecimal: return SDL_SCANCODE_KP_PERIOD;
        case Key::NumpadDivide: return SDL_SCANCODE_KP_DIVIDE;
        case Key::NumpadEnter: return SDL_SCANCODE_KP_ENTER;
        case Key::NumpadEqual: return SDL_SCANCODE_KP_EQUALS;
        case Key::NumpadMultiply: return SDL_SCANCODE_KP_MULTIPLY;
        case Key::NumpadSubtract: return SDL_SCANCODE_KP_MINUS;
        case Key::PageDown: return SDL_SCANCODE_PAGEDOWN;
        case Key::PageUp: return SDL_SCANCODE_PAGEUP;
        case Key::Pause: return SDL_SCANCODE_PAUSE;
        case Key::Period: return SDL_SCANCODE_PERIOD;
        case Key::PrintScreen: return SDL_SCANCODE_PRINTSCREEN;
        case Key::Quote: return SDL_SCANCODE_APOSTROPHE;
        case Key::ScrollLock: return SDL_SCANCODE_SCROLLLOCK;
        case Key::Semicolon: return SDL_SCANCODE_SEMICOLON;
        case Key::ShiftLeft: case Key::Shift: return SDL_SCANCODE_LSHIFT;
        case Key::ShiftRight: return SDL_SCANCODE_RSHIFT;
        case Key::Slash: return SDL_SCANCODE_SLASH;
        case Key::Space: return SDL_SCANCODE_SPACE;
        case Key::Tab: return SDL_SCANCODE_TAB;
        default: return SDL_SCANCODE_UNKNOWN;
    }
}

struct ScancodeTable {
    std::array<std::int16_t, SDL_NUM_SCANCODES> toKey{};
    ScancodeTable() {
        toKey.fill(-1);
        // Only keys before kFirstVirtualKey are entered. Entering Alt would overwrite
        // SDL_SCANCODE_LALT's slot, and KeyFromScancode would then return Alt instead of AltLeft.
        // Slots no key maps to stay -1.
        for (int i = 0; i < int(kFirstVirtualKey); ++i) toKey[std::size_t(scancodeOf(Key(i)))] = std::int16_t(i);
    }
};

const ScancodeTable& table() {
    // Built once, on first use.
    static const ScancodeTable t;
    return t;
}

}  // namespace

std::string_view KeyName(Key k) {
    auto i = std::size_t(k);
    // An index past the list gives an empty name.
    return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::optional<Key> KeyFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (EqualFold(kNames[i], name)) return Key(i);
    return std::nullopt;
}

int KeyToScancode(Key k) { return scancodeOf(k); }

std::optional<Key> KeyFromScancode(int sc) {
    // 0 (SDL's unknown) and out-of-range values are rejected before the array is indexed.
    if (sc <= 0 || sc >= SDL_NUM_SCANCODES) return std::nullopt;
    auto v = table().toKey[std::size_t(sc)];
    if (v < 0) return std::nullopt;
    return Key(v);
}

}  // namespace qv::platform

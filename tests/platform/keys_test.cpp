/*
 * Checks the key table both ways. Every Key from 0 below kKeyCount must have a non-empty name that
 * parses back to it and a known SDL scancode, and each key that is not virtual must own a scancode
 * that maps back to it. A table of config spellings then shows that case is ignored, and that
 * unknown names, empty names and names with a trailing space give no key.
 */
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <set>

#include "platform/keys.h"

namespace qv::platform {
namespace {

TEST(Keys, EveryNameRoundTripsAndPhysicalKeysHaveDistinctScancodes) {
    std::set<int> seen;
    for (int i = 0; i < kKeyCount; ++i) {
        Key k = Key(i);
        std::string name(KeyName(k));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(KeyFromName(name), k) << name;
        int sc = KeyToScancode(k);
        EXPECT_NE(sc, SDL_SCANCODE_UNKNOWN) << name;
        // Virtual keys skip the uniqueness and reverse checks, so they may report a physical key's
        // scancode; Control, for instance, reports SDL_SCANCODE_LCTRL.
        if (IsVirtualKey(k)) continue;
        // insert's second member is false when the scancode was already taken, so the key that
        // repeats it is the one named.
        EXPECT_TRUE(seen.insert(sc).second) << name << " shares a scancode";
        EXPECT_EQ(KeyFromScancode(sc), k) << name;
    }
}

TEST(Keys, NamesAsConfigFilesWriteThem) {
    struct Case {
        std::string_view name;
        std::optional<Key> key;
        int scancode;
    };
    const Case cases[] = {
        {"Z", Key::Z, SDL_SCANCODE_Z},
        {"z", Key::Z, SDL_SCANCODE_Z},
        {"Digit0", Key::Digit0, SDL_SCANCODE_0},
        {"digit1", Key::Digit1, SDL_SCANCODE_1},
        {"ARROWLEFT", Key::ArrowLeft, SDL_SCANCODE_LEFT},
        {"Backquote", Key::Backquote, SDL_SCANCODE_GRAVE},
        {"F24", Key::F24, SDL_SCANCODE_F24},
        {"F13", Key::F13, SDL_SCANCODE_F13},
        {"Enter", Key::Enter, SDL_SCANCODE_RETURN},
        {"NumpadEnter", Key::NumpadEnter, SDL_SCANCODE_KP_ENTER},
        {"IntlBackslash", Key::IntlBackslash, SDL_SCANCODE_NONUSBACKSLASH},
        {"Quote", Key::Quote, SDL_SCANCODE_APOSTROPHE},
        {"Control", Key::Control, SDL_SCANCODE_LCTRL},
        {"Space", Key::Space, SDL_SCANCODE_SPACE},
        {"Return", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"Z ", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(KeyFromName(c.name), c.key);
        // The scancode is compared only for names that parse; the 0 in refused rows is never read.
        if (c.key) {
            EXPECT_EQ(KeyToScancode(*c.key), c.scancode);
        }
    }
    EXPECT_EQ(KeyName(Key::ArrowLeft), "ArrowLeft");
    EXPECT_EQ(KeyFromScancode(SDL_SCANCODE_RCTRL), Key::ControlRight);
    EXPECT_EQ(KeyFromScancode(SDL_SCANCODE_AUDIOPLAY), std::nullopt);
}

}  // namespace
}  // namespace qv::platform

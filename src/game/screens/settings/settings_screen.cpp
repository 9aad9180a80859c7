/*
 * Runs one tick of the settings screen. updateSettings sends input to one of three modes, checked
 * in this order: the player-name dialog, waiting for a key to rebind, and the list of rows, where
 * clicks, Up, Down, Enter, Left and Right act on the selected row. Changes are written straight
 * into the Settings passed in; only Save and Back calls host.save. The dialog types from the
 * input's text stream, and it also repeats a held key itself through KeyRepeat: beginRepeat arms a
 * repeat, and stepRepeat then types or deletes on later ticks until the key is released.
 */
#include "game/screens/settings/settings_screen.h"

#include <array>

#include <fmt/format.h>

#include "assets/fonts.h"
#include "game/screens/common/player_name.h"
#include "ui/notifications.h"

namespace qv::game {

using platform::Key;
using platform::MouseButton;

namespace {

// Shift can be reported as the generic key or as either side's key, so any of the three counts.
bool shiftHeld(const platform::Input& in) {
    return in.IsKeyHeld(Key::Shift) || in.IsKeyHeld(Key::ShiftLeft) || in.IsKeyHeld(Key::ShiftRight);
}

void stopRepeat(KeyRepeat& r) { r.repeatActive = false; }

// Removes the last UTF-8 character.
void popChar(std::string& s) {
    // The loop steps back over UTF-8 continuation bytes (10xxxxxx) to the character's lead byte
    // and erases from there: for "aé" (61 C3 A9) it stops at C3 and leaves "a".
    if (s.empty()) return;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.erase(i);
}

// The key the dialog repeats when held, with the character it types.
struct RepeatKey {
    Key key;
    char lower, upper;
};

// A to Z, Digit0 to Digit9, Space, Minus: the order in which held keys are looked at.
const std::vector<RepeatKey>& repeatKeys() {
    // The table is built once, on the first call. It steps through Key values from Key::A and from
    // Key::Digit0, so those keys must be numbered consecutively. Digits give the same character
    // with or without Shift, and Minus gives '_' with Shift.
    static const std::vector<RepeatKey> kKeys = [] {
    std::vector<RepeatKey> keys;
    for (int i = 0; i < 26; ++i) keys.push_back({Key(int(Key::A) + i), char('a' + i), char('A' + i)});
    for (int i = 0; i < 10; ++i) keys.push_back({Key(int(Key::Digit0) + i), char('0' + i), char('0' + i)});
    keys.push_back({Key::Space, ' ', ' '});
    keys.push_back({Key::Minus, '-', '_'});
    return keys;
    }();
    return kKeys;
}

void applyName(SettingsScreenState& st, settings::Settings& s) {
    std::string name = sanitizeName(st.settingsUI.textBuffer);
    // A name that comes back empty from sanitizeName is dropped, and the previous PlayerName is
    // kept.
    if (!name.empty()) s.PlayerName = std::move(name);
}

void closeDialog(SettingsScreenState& st) {
    st.settingsUI.textInputMode = false;
    stopRepeat(st.repeat);
}

void updateDialog(SettingsScreenState& st, settings::Settings& s, const platform::Input& in, TimePoint now, int w,
                  int h) {
    auto& buf = st.settingsUI.textBuffer;
    // Text is appended one code point at a time. Code points 31 and below, such as newline and
    // tab, are skipped. Appending stops once the buffer already holds kNameMax bytes or more.
    for (std::size_t i = 0; i < in.text.size();) {
        const std::size_t from = i;
        char32_t c = platform::NextCodePoint(in.text, i);
        if (buf.size() > kNameMax - 1) break;
        if (c > 31) buf.append(in.text, from, i - from);
    }
    // Enter and Escape return straight away, so no repeat runs and no button is checked after the
    // dialog has closed.
    if (in.IsKeyJustPressed(Key::Enter)) {
        applyName(st, s);
        closeDialog(st);
        return;
    }
    if (in.IsKeyJustPressed(Key::Escape)) {
        closeDialog(st);
        return;
    }
    auto& r = st.repeat;
    // Backspace deletes one character at once, then arms a delete repeat that first fires after
    // the repeat delay.
    if (in.IsKeyJustPressed(Key::Backspace)) {
        popChar(buf);
        beginRepeat(r, Key::Backspace, 0, true, now);
    }
    // With no repeat running, the first held key in repeatKeys order arms one. Backspace is only
    // considered when no character key is held.
    if (!r.repeatActive) {
        bool started = false;
        for (const auto& k : repeatKeys()) {
            if (!in.IsKeyHeld(k.key)) continue;
            beginRepeat(r, k.key, shiftHeld(in) ? k.upper : k.lower, false, now);
            started = true;
            break;
        }
        if (!started && in.IsKeyHeld(Key::Backspace)) beginRepeat(r, Key::Backspace, 0, true, now);
    } else {
        // While a letter repeats, its case follows Shift on every tick: holding A and then
        // pressing Shift turns the repeated 'a' into 'A'.
        if (!r.repeatDelete && r.repeatKey >= Key::A && r.repeatKey <= Key::Z) {
            const char lower = char('a' + (int(r.repeatKey) - int(Key::A)));
            r.repeatChar = shiftHeld(in) ? char(lower - 'a' + 'A') : lower;
        }
        if (!in.IsKeyHeld(r.repeatKey)) stopRepeat(r);
    }
    stepRepeat(r, buf, kNameMax, in, now);

    // These rectangles match drawDialog's Save and Cancel boxes. A click on region 0 saves the
    // name and closes the dialog; a click on the other region only closes it.
    const ClickRegion buttons[] = {
        {{w / 2 - 175, h / 2 + 60, w / 2 - 15, h / 2 + 116}, 0},
        {{w / 2 + 15, h / 2 + 60, w / 2 + 175, h / 2 + 116}, 1},
    };
    auto [hit, ok] = CheckMouseClickInRegions(in, buttons);
    if (!ok) return;
    if (hit == 0) applyName(st, s);
    closeDialog(st);
}

void openDialog(SettingsScreenState& st, const settings::Settings& s) {
    st.settingsUI.textInputMode = true;
    st.settingsUI.textBuffer = s.PlayerName;
    stopRepeat(st.repeat);
}

void saveAndBack(const settings::Settings& s, SettingsHost& host, Navigator& nav, GameState returnState) {
    // A failed save shows an error toast, but the screen is still left.
    if (auto r = host.save(s); !r) PushSaveFailure(r.error());
    nav.SwitchTo(returnState);
}

void activate(SettingsScreenState& st, int row, settings::Settings& s, SettingsHost& host, Navigator& nav,
              GameState returnState) {
    // The rebind rows only arm rebindMode, and updateRebind takes the key on a later tick.
    // Fullscreen is passed to the host at once, while Vsync and Show FPS are only flipped in the
    // settings.
    switch (row) {
        case RowRebindLeft:
            st.rebindMode = true;
            st.rebindTarget = "left";
            break;
        case RowRebindRight:
            st.rebindMode = true;
            st.rebindTarget = "right";
            break;
        case RowFullscreen:
            s.Fullscreen = !s.Fullscreen;
            host.applyFullscreen(s.Fullscreen);
            break;
        case RowVsync: s.Vsync = !s.Vsync; break;
        case RowShowFPS: s.ShowFPS = !s.ShowFPS; break;
        case RowPlayerName: openDialog(st, s); break;
        case RowSaveAndBack: saveAndBack(s, host, nav, returnState); break;
        default: break;
    }
}

// Dim and the two volumes move by 5 and stop at 0 and 100: from 95, Right gives 100, and another
// Right does nothing. The audio buffer halves or doubles between 64 and 2048, so 256 goes to 128,
// then 64, then stays. Latency changes by 1 ms with no bound. Only the master volume is pushed to
// the host right away.
void step(int row, int dir, settings::Settings& s, SettingsHost& host) {
    switch (row) {
        case RowBackgroundDim:
            if (dir < 0 && s.BackgroundDim > 0) s.BackgroundDim -= 5;
            if (dir > 0 && s.BackgroundDim < 100) s.BackgroundDim += 5;
            break;
        case RowMasterVolume:
            if (dir < 0 && s.MasterVolume > 0) s.MasterVolume -= 5;
            if (dir > 0 && s.MasterVolume < 100) s.MasterVolume += 5;
            host.applyMasterVolume(s.MasterVolume);
            break;
        case RowHitsoundVolume:
            if (dir < 0 && s.HitsoundVolume > 0) s.HitsoundVolume -= 5;
            if (dir > 0 && s.HitsoundVolume < 100) s.HitsoundVolume += 5;
            break;
        case RowAudioBuffer:
            if (dir < 0 && s.AudioBufferSize > 64) s.AudioBufferSize /= 2;
            if (dir > 0 && s.AudioBufferSize < 2048) s.AudioBufferSize *= 2;
            break;
        case RowLatency: s.HitOffset += dir; break;
        default: break;
    }
}

void updateRebind(SettingsScreenState& st, settings::Settings& s, const platform::Input& in) {
    // The first just-pressed physical key is bound, Escape included, and rebind mode ends. A tick
    // with no such key keeps waiting.
    std::vector<Key> pressed;
    in.AppendJustPressedKeys(pressed);
    for (Key k : pressed) {
        if (platform::IsVirtualKey(k)) continue;  // bind the physical key, not "either Shift"
        if (st.rebindTarget == "left") s.KeyLeft = k;
        else if (st.rebindTarget == "right") s.KeyRight = k;
        st.rebindMode = false;
        return;
    }
}

}  // namespace

void PushSaveFailure(const Error& e) {
    ui::Toast(fmt::format("Could not save settings: {}", e.what()), ui::Kind::Error, 0);
}

SettingsUI NewSettingsUI() {
    SettingsUI ui;
    // SettingsRowText looks up this list by row number, so the order of the list sets each row's
    // label.
    ui.Options = {"Rebind Left Key",
                  "Rebind Right Key",
                  "Toggle Fullscreen",
                  "Toggle Vsync",
                  "Toggle Show FPS",
                  "Background Dim",
                  "Skin Path",
                  "Change Player Name",
                  "Master Volume",
                  "Hitsound Volume",
                  "Audio Buffer Size [Restart Required]",
                  "Latency Correction",
                  "Save and Back"};
    return ui;
}

std::string SettingsRowText(const SettingsUI& ui, int row, const settings::Settings& s) {
    // A row outside the list gets an empty label, followed by the suffix for that row, if it has
    // one.
    std::string label = row >= 0 && std::size_t(row) < ui.Options.size() ? ui.Options[std::size_t(row)] : "";
    auto flag = [](bool b) { return b ? " (true)" : " (false)"; };
    switch (row) {
        case RowRebindLeft: return label + fmt::format(" ({})", platform::KeyName(s.KeyLeft));
        case RowRebindRight: return label + fmt::format(" ({})", platform::KeyName(s.KeyRight));
        case RowFullscreen: return label + flag(s.Fullscreen);
        case RowVsync: return label + flag(s.Vsync);
        case RowShowFPS: return label + flag(s.ShowFPS);
        case RowBackgroundDim: return label + fmt::format(" ({}%)", s.BackgroundDim);
        case RowSkinPath: return label + fmt::format(" ({})", s.SkinPath);
        case RowPlayerName: return label + "  \u2014  " + (s.PlayerName.empty() ? "(unnamed)" : s.PlayerName);
        case RowMasterVolume: return label + fmt::format(" ({:.0f}%)", s.MasterVolume);
        case RowHitsoundVolume: return label + fmt::format(" ({:.0f}%)", s.HitsoundVolume);
        case RowAudioBuffer: return label + fmt::format(" ({})", s.AudioBufferSize);
        case RowLatency: return label + fmt::format(" ({} ms)", s.HitOffset);
        default: return label;
    }
}

void beginRepeat(KeyRepeat& r, Key key, char ch, bool deletes, TimePoint now) {
    r.repeatActive = true;
    r.repeatKey = key;
    r.repeatChar = ch;
    r.repeatDelete = deletes;
    // The first repeat fires kRepeatDelay after the press; stepRepeat then spaces later ones
    // kRepeatEvery apart.
    r.repeatNextAt = now + kRepeatDelay;
}

void stepRepeat(KeyRepeat& r, std::string& text, std::size_t max, const platform::Input& in, TimePoint now) {
    if (!r.repeatActive) return;
    if (!in.IsKeyHeld(r.repeatKey)) {
        stopRepeat(r);
        return;
    }
    if (now < r.repeatNextAt) return;
    // Each tick adds or removes at most one character, and a character is only added while the
    // text is shorter than max.
    if (r.repeatDelete) popChar(text);
    else if (text.size() < max) text.push_back(r.repeatChar);
    r.repeatNextAt = now + kRepeatEvery;
}

void updateSettings(SettingsScreenState& st, settings::Settings& s, SettingsHost& host, Navigator& nav,
                    GameState returnState, const platform::Input& in, TimePoint now, int w, int h) {
    // The dialog and rebind modes take all input for the tick, so a click or arrow key cannot also
    // change rows behind them.
    if (st.settingsUI.textInputMode) {
        updateDialog(st, s, in, now, w, h);
        return;
    }
    if (st.rebindMode) {
        updateRebind(st, s, in);
        return;
    }
    auto& sel = st.settingsUI.Selection;
    std::array<ClickRegion, kSettingsRows> rows;
    for (int i = 0; i < kSettingsRows; ++i)
        rows[std::size_t(i)] = {{w / 2 - 280, 150 + 68 * i, w / 2 + 280, 210 + 68 * i}, i};
    // A clicked row is both selected and activated. The function returns after Save and Back,
    // which leaves the screen, or after Player Name, which opens the dialog, so the same tick's
    // keys do not act on the new state.
    if (auto [hit, ok] = CheckMouseClickInRegions(in, rows); ok) {
        sel = hit;
        activate(st, hit, s, host, nav, returnState);
        if (hit == RowSaveAndBack || hit == RowPlayerName) return;
    }
    if (in.IsKeyJustPressed(Key::ArrowDown)) sel = (sel + 1) % kSettingsRows;
    // Adding kSettingsRows - 1 wraps backwards without going negative: Up from row 0 goes to row
    // kSettingsRows - 1.
    if (in.IsKeyJustPressed(Key::ArrowUp)) sel = (sel + kSettingsRows - 1) % kSettingsRows;
    if (in.IsKeyJustPressed(Key::Enter)) {
        activate(st, sel, s, host, nav, returnState);
        if (st.settingsUI.textInputMode || nav.CurrentState() != StateSettings) return;
    }
    if (in.IsKeyJustPressed(Key::ArrowLeft)) step(sel, -1, s, host);
    if (in.IsKeyJustPressed(Key::ArrowRight)) step(sel, +1, s, host);
    // Escape leaves without calling host.save, and any values changed in the Settings stay as they
    // are.
    if (in.IsKeyJustPressed(Key::Escape)) nav.SwitchTo(returnState);
}

}  // namespace qv::game

// The game's console commands and the console's place in the frame: the
// toggle and input in Update, the panel in Draw.
#include <stdexcept>

#include "assets/fonts.h"
#include "game/dev/console_methods.h"
#include "game/game_parts.h"
#include "ui/widgets.h"

namespace qv::game {

using platform::Key;

namespace {

// ASCII-only lowering. Bytes outside A to Z, including multibyte UTF-8, pass through unchanged, so
// "ON" and "On" both match "on".
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Only the first argument counts. An empty list gives "", which setSwitch rejects like any other
// unknown word.
std::string firstArg(const std::vector<std::string>& args) { return args.empty() ? "" : lower(args.front()); }

// "on"/"off" into *flag; false for anything else.
bool setSwitch(const std::vector<std::string>& args, bool& flag) {
    std::string a = firstArg(args);
    // On a rejected word the flag keeps its value, so a usage reply never changes state.
    if (a != "on" && a != "off") return false;
    flag = a == "on";
    return true;
}

// Any of the three Control key codes counts, so either physical Control key works with the
// backquote toggle.
bool controlHeld(const platform::Input& in) {
    return in.IsKeyHeld(Key::Control) || in.IsKeyHeld(Key::ControlLeft) || in.IsKeyHeld(Key::ControlRight);
}

}  // namespace

// Each handler keeps a reference to g and returns the reply text as a string. Arguments arrive
// already split into words.
void registerConsoleCommands(Game& g) {
    auto& c = Parts(g).console;
    // Toggles on every call; any arguments are ignored.
    c.Register("nocursor", [&g](const auto&) {
        Parts(g).dev.ConsoleHideCursor = !Parts(g).dev.ConsoleHideCursor;
        return std::string(Parts(g).dev.ConsoleHideCursor ? "cursor hidden" : "cursor visible");
    });
    c.Register("hitmarker", [&g](const auto& args) {
        if (!setSwitch(args, Parts(g).dev.ConsoleHitmarkerEnabled)) return std::string("usage: hitmarker on|off");
        return std::string(Parts(g).dev.ConsoleHitmarkerEnabled ? "hitmarker enabled" : "hitmarker disabled");
    });
    c.Register("kiai", [&g](const auto& args) {
        if (!setSwitch(args, Parts(g).dev.ConsoleForceKiai)) return std::string("usage: kiai on|off");
        return std::string(Parts(g).dev.ConsoleForceKiai ? "kiai forced on" : "kiai forced off");
    });
    c.Register("resync", [&g](const auto&) {
        g.ConsoleResyncAudio();
        return std::string("audio resynced");
    });
    // Success replies with an empty string. A failure reply carries the error's text.
    c.Register("skipintro", [&g](const auto&) {
        auto r = g.ConsoleSkipIntro();
        return r ? std::string() : "skip failed: " + r.error().what();
    });
    c.Register("advancedmetrics", [&g](const auto&) {
        Parts(g).dev.advancedMetrics = !Parts(g).dev.advancedMetrics;
        return std::string("toggled");
    });
    // The first word is the method name, matched with case as registered. The rest are passed as
    // strings for the registry to convert, and a failed lookup or conversion comes back as an
    // "error: " line.
    c.Register("callm", [&g](const std::vector<std::string>& args) {
        if (args.empty()) return std::string("usage: callm <MethodName> [args...]");
        std::vector<std::string> rest(args.begin() + 1, args.end());
        auto r = GameMethods().Call(g, args.front(), rest);
        return r ? *r : "error: " + r.error().what();
    });
    c.Register("panic", [](const auto&) -> std::string {
        // Not caught anywhere: it ends the program through the crash reporter.
        throw std::runtime_error("Panic Called");
    });
    // Besides on/off it also accepts 1/0/true/false. With no argument it only reports the current
    // value.
    c.Register("skipmodecheck", [&g](const auto& args) {
        bool& flag = Parts(g).prepare.SkipModeCheck;
        if (args.empty()) return std::string(flag ? "skipmodecheck: ON" : "skipmodecheck: OFF");
        std::string a = firstArg(args);
        if (a == "1" || a == "on" || a == "true") {
            flag = true;
            return std::string("skipmodecheck enabled (non-standard modes will load)");
        }
        if (a == "0" || a == "off" || a == "false") {
            flag = false;
            return std::string("skipmodecheck disabled (only osu!standard loads)");
        }
        return std::string("usage: skipmodecheck on|off");
    });
}

Result<> Game::ConsoleSkipIntro() { return Fail("skipintro not implemented yet (no current beatmap handle)"); }

// The toggle is checked before visibility. On the frame the console opens, HandleInput already
// sees that frame's keys, and the result is true whenever the console is open after the toggle.
bool Game::updateConsole(const platform::Input& in) {
    if (controlHeld(in) && in.IsKeyJustPressed(Key::Backquote)) console.Visible = !console.Visible;
    if (!console.Visible) return false;
    console.HandleInput(in, console::SystemClipboard());
    return true;
}

// Without the Regular18 face the panel still draws, but its lines are skipped.
void Game::drawConsole(platform::Image& screen) {
    if (!console.Visible) return;
    platform::Face* face = assets::Regular18.get();
    console.Draw(screen, screen.Width(), screen.Height(),
                 [&](std::string_view text, float x, float y, platform::Color c) {
                     if (face) ui::DrawTextWithOutline(screen, text, *face, x, y, c, {0, 0, 0, 160}, 2);
                 });
}

}  // namespace qv::game

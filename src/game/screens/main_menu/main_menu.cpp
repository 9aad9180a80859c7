/*
 * Runs one tick of the main menu: idle tracking, the one-time welcome toast, menu music, keyboard
 * selection, the top bar's music controls and then the four buttons under the pointer. Activating
 * a button stops the menu song, moves to another state through the Navigator and refreshes
 * presence through the host. The bar's control rectangles come from the last drawn frame, so those
 * clicks wait until drawStateMainMenu has run once. When a step leaves the menu, the tick returns
 * at once and leaves later input to the next screen.
 */
#include "game/screens/main_menu/main_menu.h"

#include "assets/fonts.h"
#include "ui/notifications.h"

namespace qv::game {

using platform::Key;
using platform::MouseButton;

namespace {

constexpr const char* kWelcome = "Welcome to Quorvel!\nDefault folders have been created.";
constexpr const char* kNoBeatmaps = "No beatmaps found. Load beatmaps into beatmaps directory.";
constexpr const char* kStillLoading = "Still loading beatmaps.";

// Values are the button indices shared by buttonRegions, MainMenuButtonRect and mainMenuSelection.
enum Button { Play = 0, Online = 1, Settings = 2, Exit = 3 };
// Values are indices into menuBGMRects, in the order drawStateMainMenu fills them.
enum Control { Previous = 0, PlayPause = 1, Next = 2, SongInfo = 3 };

void toast(const char* text, ui::Kind kind, int holdMS) { ui::Toast(text, kind, holdMS); }

std::pair<int, int> pointer(const platform::Input& in) {
    // A touch takes precedence over the mouse; with several touches only the first counts.
    if (!in.touches.empty()) return {in.touches.front().x, in.touches.front().y};
    return {in.mouseX, in.mouseY};
}

// Stops the menu song and fades to song select with entry idx chosen and its preview on.
void enterSelect(int idx, MenuMusicControls& music, MainMenuHost& host, Navigator& nav) {
    music.stopMenuSong();
    auto entry = host.selectLibraryEntry(idx);
    nav.fadeToStateWithDwell(StateSelect, kScreenFade);
    // The host returns no entry for an empty library, and then no preview plays.
    if (entry) music.playPreview(*entry);
    host.updatePresence();
}

void activate(int button, bool byKeyboard, const MainMenuView& view, MenuMusicControls& music, MainMenuHost& host,
              Navigator& nav) {
    switch (button) {
        case Play:
            // Only the keyboard tells a library that start-up found empty
            // from one still loading; a library filled since then plays.
            if (view.libraryCount == 0) toast(byKeyboard && view.noBeatmapsFound ? kNoBeatmaps : kStillLoading,
                                              ui::Kind::Error, 2600);
            else enterSelect(0, music, host, nav);
            break;
        case Online:
            music.stopMenuSong();
            nav.SwitchTo(StateOnline);
            host.updatePresence();
            break;
        case Settings:
            nav.SwitchTo(StateSettings);  // through the settings screen's opening step
            music.stopMenuSong();
            host.updatePresence();
            break;
        case Exit:
            music.stopMenuSong();
            host.exitGame();
            break;
        default: break;
    }
}

std::array<ClickRegion, 4> buttonRegions(int W, int H) {
    std::array<ClickRegion, 4> r;
    for (int i = 0; i < 4; ++i) {
        platform::Rect b = MainMenuButtonRect(i, W, H);
        // The click test includes both edges; the button's end is excluded.
        r[std::size_t(i)] = {{b.minX, b.minY, b.maxX - 1, b.maxY - 1}, i};
    }
    return r;
}

}  // namespace

platform::Rect MainMenuButtonRect(int i, int W, int H) {
    // Example: W 1280, H 720, i 1 gives {460, 398, 820, 523}, 360 wide and 125 tall, centred on x
    // 640.
    return {W / 2 - 180, H / 2 + 100 * i - 62, W / 2 + 180, H / 2 + 100 * i + 63};
}

bool menuAnyUserActivity(MainMenuState& st, const platform::Input& in) {
    // Any held key, any fresh left, middle or right press, or any wheel movement counts as
    // activity.
    bool active = in.held.any() || in.IsMouseJustPressed(MouseButton::Left) ||
                  in.IsMouseJustPressed(MouseButton::Middle) || in.IsMouseJustPressed(MouseButton::Right) ||
                  in.wheelX != 0 || in.wheelY != 0;
    // Compares against the position stored by the previous call and then stores the new one, so
    // the first call compares against (0, 0).
    if (in.mouseX != st.lastMouseX || in.mouseY != st.lastMouseY) {
        st.lastMouseX = in.mouseX;
        st.lastMouseY = in.mouseY;
        active = true;
    }
    return active;
}

void resetIdleIfActivity(MainMenuState& st, const platform::Input& in, TimePoint now) {
    if (!menuAnyUserActivity(st, in)) return;
    st.idleActive = false;
    st.lastInputAt = now;
}

void updateMainMenu(MainMenuState& st, const MainMenuView& view, MenuMusicControls& music, MainMenuHost& host,
                    Navigator& nav, const platform::Input& in, TimePoint now, int screenW, int screenH) {
    resetIdleIfActivity(st, in, now);
    // The reset runs first, so input in this tick ends idle before the check; after kIdleAfter
    // (120 s) without input the menu goes idle until the next activity.
    if (!st.idleActive && now - st.lastInputAt >= kIdleAfter) st.idleActive = true;

    // Clearing the shared flag through the pointer shows the welcome toast only once.
    if (view.isNewInstall && *view.isNewInstall) {
        toast(kWelcome, ui::Kind::Info, 3200);
        *view.isNewInstall = false;
    }

    // Menu music does not advance while a screen fade runs.
    if (!nav.FadeActive()) music.advance(now);

    // Both arrows wrap around the four buttons; from no selection (-1), Up gives 3 and Down gives
    // 0.
    if (in.IsKeyJustPressed(Key::ArrowUp)) st.mainMenuSelection = st.mainMenuSelection <= 0 ? 3 : st.mainMenuSelection - 1;
    if (in.IsKeyJustPressed(Key::ArrowDown)) st.mainMenuSelection = st.mainMenuSelection >= 3 ? 0 : st.mainMenuSelection + 1;
    if (in.IsKeyJustPressed(Key::Enter) && st.mainMenuSelection >= 0) {
        activate(st.mainMenuSelection, true, view, music, host, nav);
        if (nav.CurrentState() != StateMainMenu) return;  // the menu is gone; the mouse is for the next screen
    }

    if (in.IsKeyJustPressed(Key::Space)) music.togglePause(now);
    if (in.IsKeyJustPressed(Key::BracketLeft) || in.IsKeyJustPressed(Key::ArrowLeft)) music.prevMenuSong(now);
    if (in.IsKeyJustPressed(Key::BracketRight) || in.IsKeyJustPressed(Key::ArrowRight)) music.nextMenuSong(now);

    // Rebuilt each tick from the rectangles the last frame drew, with the same end adjustment as
    // buttonRegions.
    if (st.menuBGMRectsDrawn) {
        std::array<ClickRegion, 4> controls;
        for (int i = 0; i < 4; ++i) {
            const auto& r = st.menuBGMRects[std::size_t(i)];
            controls[std::size_t(i)] = {{r.minX, r.minY, r.maxX - 1, r.maxY - 1}, i};
        }
        auto [hit, ok] = CheckMouseClickInRegions(in, controls);
        if (ok) {
            switch (hit) {
                case Previous: music.prevMenuSong(now); break;
                case PlayPause: music.togglePause(now); break;
                case Next: music.nextMenuSong(now); break;
                case SongInfo:
                    if (view.libraryCount > 0) {
                        // Opens song select on the entry now playing; the tick then ends because
                        // the menu is leaving.
                        enterSelect(music.playingIndex(), music, host, nav);
                        return;
                    }
                    break;
                default: break;
            }
        }
    }

    handleMainMenuMouse(st, view, music, host, nav, in, now, screenW, screenH);
}

void handleMainMenuMouse(MainMenuState& st, const MainMenuView& view, MenuMusicControls& music, MainMenuHost& host,
                         Navigator& nav, const platform::Input& in, TimePoint, int screenW, int screenH) {
    auto regions = buttonRegions(screenW, screenH);
    auto [px, py] = pointer(in);
    auto [hit, clicked] = CheckMouseClickInRegions(in, regions);
    // The first look only notes where the pointer is: until it moves, the
    // selection the menu starts with stays.
    const bool moved = st.hoverSeen && (px != st.hoverX || py != st.hoverY);
    st.hoverSeen = true;
    st.hoverX = px;
    st.hoverY = py;
    if (moved || clicked) st.mainMenuSelection = HoverIndex(in, regions);
    // A click passes byKeyboard false, so Play with an empty library always shows the
    // still-loading toast.
    if (clicked) activate(hit, false, view, music, host, nav);
}

}  // namespace qv::game

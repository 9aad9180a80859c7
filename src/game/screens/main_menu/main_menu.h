#pragma once
// The main menu: the logo, four large buttons (Play, Online, Settings, Exit)
// over the menu wallpaper, a top bar with the menu music controls, the song
// playing, the date and the clock; after two minutes without input an idle
// screen (black, the logo bobbing) until the next input.
#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "core/clock.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/screen.h"
#include "game/model/music.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {



struct MainMenuState {
    int mainMenuSelection = 0;  // 0..3 (Play, Online, Settings, Exit), -1 none
    // Previous, play/pause, next, song info; written by each drawn frame.
    std::array<platform::Rect, 4> menuBGMRects{};
    bool menuBGMRectsDrawn = false;  // no control can be clicked before the first frame
    bool idleActive = false;
    TimePoint lastInputAt{};
    int lastMouseX = 0, lastMouseY = 0;  // lastMousePos, for the idle check
    // Where the pointer was when the hover last looked: the hover moves the
    // selection only when the pointer moves, so a keyboard choice stays.
    int hoverX = 0, hoverY = 0;
    bool hoverSeen = false;
};

inline constexpr Duration kIdleAfter = std::chrono::seconds(120);

// What the menu reads of the rest of the game this tick.
struct MainMenuView {
    std::size_t libraryCount = 0;  // entries in beatmapInfos
    bool noBeatmapsFound = false;  // start-up discovery found nothing
    bool* isNewInstall = nullptr;  // cleared once the welcome toast is shown
};

// What the menu asks of the rest of the game.
class MainMenuHost {
public:
    virtual ~MainMenuHost() = default;
    // Song select's lists from the whole library with entry idx chosen;
    // returns that entry (for its preview), none when the library is empty.
    virtual std::optional<library::BeatmapInfo> selectLibraryEntry(int idx) = 0;
    virtual void updatePresence() = 0;
    // Closes the game as its window's close does (the orderly shutdown).
    virtual void exitGame() = 0;
};

// Button i's rectangle on a W x H screen (end excluded).
platform::Rect MainMenuButtonRect(int i, int W, int H);

bool menuAnyUserActivity(MainMenuState& st, const platform::Input& in);
void resetIdleIfActivity(MainMenuState& st, const platform::Input& in, TimePoint now);

void updateMainMenu(MainMenuState& st, const MainMenuView& view, MenuMusicControls& music, MainMenuHost& host,
                    Navigator& nav, const platform::Input& in, TimePoint now, int screenW, int screenH);
void handleMainMenuMouse(MainMenuState& st, const MainMenuView& view, MenuMusicControls& music, MainMenuHost& host,
                         Navigator& nav, const platform::Input& in, TimePoint now, int screenW, int screenH);

// What the drawing shows besides the menu's own state.
struct MainMenuDrawView {
    const library::BeatmapInfo* song = nullptr;  // entry bgmIdx; null with an empty library
    bool songPaused = false;
    std::tm local{};         // the wall clock, for the clock and date
    double unixSeconds = 0;  // for the idle logo's bob
    int pointerX = -1, pointerY = -1;
};

// The clock and date texts ("09:05", "Sun, Dec 14").
std::string MenuClockText(const std::tm& t);
std::string MenuDateText(const std::tm& t);
// The idle logo's offset downwards, 0..6 pixels over a 3.5 s cycle.
double IdleBob(double unixSeconds);

void drawStateMainMenu(platform::Image& screen, MainMenuState& st, const MainMenuDrawView& view, Backgrounds& bg);

}  // namespace qv::game

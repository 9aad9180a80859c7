#pragma once
// The settings screen: thirteen rows over the dimmed menu wallpaper, moved
// through with the arrows or the mouse; switches, stepped values, the two
// hit keys rebound by pressing a key, and a small dialog for the player name
// with its own key repeat. "Save and Back" writes config.json; Escape keeps
// the changes in memory only.
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/screen.h"
#include "platform/image.h"
#include "platform/input.h"
#include "settings/settings.h"

namespace qv::game {

// Made fresh each time the screen opens.
struct SettingsUI {
    int Selection = 0;
    std::vector<std::string> Options;
    bool textInputMode = false;  // the name dialog is open
    std::string textBuffer;
};

// The name dialog's key repeat: a held key types again 350 ms after it went
// down, then every 40 ms, on the game's clock.
struct KeyRepeat {
    bool repeatActive = false;
    platform::Key repeatKey{};
    char repeatChar = 0;
    bool repeatDelete = false;
    TimePoint repeatNextAt{};
};

inline constexpr Duration kRepeatDelay = std::chrono::milliseconds(350);
inline constexpr Duration kRepeatEvery = std::chrono::milliseconds(40);
inline constexpr std::size_t kNameMax = 16;

struct SettingsScreenState {
    SettingsUI settingsUI;
    bool rebindMode = false;
    std::string rebindTarget;  // "left" or "right"
    KeyRepeat repeat;
};

enum SettingsRow {
    RowRebindLeft = 0, RowRebindRight, RowFullscreen, RowVsync, RowShowFPS, RowBackgroundDim, RowSkinPath,
    RowPlayerName, RowMasterVolume, RowHitsoundVolume, RowAudioBuffer, RowLatency, RowSaveAndBack,
    kSettingsRows
};

// A fresh screen state: the thirteen rows, row 0 selected.
SettingsUI NewSettingsUI();

// A row's label with its value ("Master Volume (85%)").
std::string SettingsRowText(const SettingsUI& ui, int row, const settings::Settings& s);

// What the screen asks of the rest of the game.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    virtual void applyFullscreen(bool on) = 0;
    virtual void applyMasterVolume(double percent) = 0;
    // Writes config.json (or hands it to a writer that reports its own
    // failure with PushSaveFailure).
    virtual Result<> save(const settings::Settings& s) = 0;
};

// The Error toast "Could not save settings: <reason>"; any thread.
void PushSaveFailure(const Error& e);

void beginRepeat(KeyRepeat& r, platform::Key key, char ch, bool deletes, TimePoint now);
void stepRepeat(KeyRepeat& r, std::string& text, std::size_t max, const platform::Input& in, TimePoint now);

// One tick. w, h: the size of the last drawn frame.
void updateSettings(SettingsScreenState& st, settings::Settings& s, SettingsHost& host, Navigator& nav,
                    GameState returnState, const platform::Input& in, TimePoint now, int w, int h);

// Each frame; the highlight follows the pointer while the dialog is closed.
void drawSettings(platform::Image& screen, SettingsScreenState& st, const settings::Settings& s, Backgrounds& bg,
                  const platform::Pointer& pointer, TimePoint now);

}  // namespace qv::game

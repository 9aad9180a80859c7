#pragma once
// The player's settings, kept in config.json (in the data folder, or in the
// user's settings folder: see FilePath). Load overlays the file onto the
// defaults key by key, so an older or partial file still loads; Save
// rewrites the whole file.
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/keys.h"

namespace qv::settings {

using platform::Key;

// Fields in file order.
struct Settings {
    Key KeyLeft = Key::Z;
    Key KeyRight = Key::X;
    int AudioBufferSize = 256;
    std::string SkinPath = "skins/default/";
    bool Fullscreen = false;
    int WindowWidth = 1280;
    int WindowHeight = 720;
    bool ShowFPS = true;
    int MaxFPS = 240;
    bool Vsync = false;
    int HitOffset = 0;
    double MasterVolume = 100;
    double HitsoundVolume = 100;
    int BackgroundDim = 75;
    std::string PlayerName = "Anonymous";
    std::string Token;
    std::string BackgroundVideoPath;
    int BackgroundVideoW = 0;
    int BackgroundVideoH = 0;
    double BackgroundVideoFPS = 0;

    friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr const char* kConfigFile = "config.json";

// Where Load and Save find the settings unless told: kConfigFile in the
// working directory (the data folder) until start-up names another file,
// as an installed game does ($XDG_CONFIG_HOME/quorvel/config.json). Set
// once, before any thread that saves settings starts.
void SetFilePath(std::string path);
const std::string& FilePath();
// A file kept with the settings, in FilePath's folder (the saved sign-in).
std::string FileBeside(std::string_view name);

// Reads path (creating it with the defaults when missing). An unreadable or
// malformed file is an error; a single bad value is skipped silently.
Result<Settings> Load(const std::string& path = FilePath());

// Writes the whole file atomically, readable by its owner only (it may hold
// the token).
Result<> Save(const Settings& s, const std::string& path = FilePath());

// The exact contents Save writes.
std::string Encode(const Settings& s);

}  // namespace qv::settings

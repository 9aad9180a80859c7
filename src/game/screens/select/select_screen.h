#pragma once
// The song select screen: updateSelect (every tick) and drawStateSelect
// (every frame), with what they ask of the rest of the game.
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "game/screens/common/info_panel.h"
#include "game/screens/screen.h"
#include "game/screens/select/list_model.h"
#include "game/screens/select/select_state.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::beatmap {
struct Difficulty;
}

namespace qv::game {

struct Backgrounds;

// The services song select calls. The binder implements them over the
// game's services; every call returns at once (work that takes time runs in
// the background and its answer shows on a later call).
class SelectServices {
public:
    virtual ~SelectServices() = default;

    // ---- library reloads ----
    virtual bool Reloading() const = 0;
    virtual void StartReload() = 0;
    // True once after a reload installed a new library: the preview of its
    // first difficulty is due.
    virtual bool TakeReloadPreviewDue() = 0;

    // ---- song previews ----
    // Starts the preview of a difficulty's set (nothing when it already plays).
    virtual void PlayPreview(const BeatmapInfo& info) = 0;
    virtual void PausePreview() = 0;

    // ---- thumbnails ----
    virtual const platform::Image* Thumbnail(const std::string& path) = 0;
    // Asks for the picture of the difficulty; false when the request was
    // dropped (asked again later).
    virtual bool OfferThumbnail(const BeatmapInfo& info) = 0;
    // The rows near the view: their pictures and cached difficulty values.
    virtual void PrefetchRows(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int scroll,
                              int viewHeight) = 0;

    // ---- the selected file's hash and its online leaderboard ----
    // The MD5 of the file at path, watched from now on (hashed again when the
    // file changes); empty until it is known.
    virtual std::string_view FileMD5(const std::string& path) = 0;
    virtual void RequestLeaderboard(const std::string& md5) = 0;
    // The rows loaded for md5 (empty while none are).
    virtual std::span<const PanelScore> Leaderboard(std::string_view md5) = 0;
    virtual bool Online() const = 0;
    // Fetches the row's replay from the server and watches it once it is in
    // (while md5 is still the selection).
    virtual void WatchReplay(const std::string& md5, const PanelScore& row) = 0;

    // ---- per-set offsets ----
    virtual int Offset(const std::string& path) = 0;
    // Stores the offset and has the table saved in the background.
    virtual void SetOffset(const std::string& path, int ms) = 0;

    // The difficulty values of the parsed file, when it has been parsed.
    virtual const beatmap::Difficulty* ParsedDifficulty(const std::string& path) = 0;

    // Opens the settings screen, returning to song select.
    virtual void OpenSettings() = 0;
    // Uploads the set of this difficulty to the game server (Control+U).
    virtual void UploadSet(const BeatmapInfo& info) = 0;
};

// What one tick of the screen works with.
struct SelectContext {
    SelectState& st;
    SongLists lists;
    SelectServices& svc;
    Navigator& nav;
    const platform::Input& in;
    TimePoint now;
    int screenW = 0, screenH = 0;  // the last drawn frame's size
};

// What one frame of the screen is drawn from.
struct SelectFrame {
    SelectState& st;
    SongLists lists;
    SelectServices& svc;
    platform::Pointer pointer;  // the hovered row and the bottom bar's lit button
};

void updateSelect(SelectContext& c);
// Draws onto screen (its size is this frame's W and H).
void drawStateSelect(SelectFrame& f, Backgrounds& bg, platform::Image& screen);

}  // namespace qv::game

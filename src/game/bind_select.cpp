// Binds song select to the Game: its state, the library lists and the
// services it calls (reloads, thumbnails, the selected file's hash, online
// leaderboards, offsets, previews, the settings screen).
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/game_parts.h"
#include "game/screen_table.h"
#include "game/select_panel.h"
#include "game/screens/select/select_screen.h"
#include "library/offsets.h"

namespace qv::game {

namespace {

class GameSelectServices final : public SelectServices {
public:
    explicit GameSelectServices(Game& g) : g_(g) {}

    bool Reloading() const override { return Parts(g_).discovery.reloadingBeatmaps; }
    void StartReload() override { g_.startReloadTask(); }
    bool TakeReloadPreviewDue() override { return g_.takePendingPreview().has_value(); }

    // The menu music service plays the set's song from 30 s in; leaving
    // for the main menu silences it (the set stays remembered).
    void PlayPreview(const BeatmapInfo& info) override { Parts(g_).music.playPreview(info); }
    void PausePreview() override { Parts(g_).music.stopPreview(); }

    const platform::Image* Thumbnail(const std::string& path) override {
        auto t = Parts(g_).thumbs.ThumbnailFor(path);
        return t && t->image.Valid() ? &t->image : nullptr;
    }
    bool OfferThumbnail(const BeatmapInfo& info) override { return Parts(g_).thumbs.Offer(info); }
    void PrefetchRows(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int scroll,
                      int viewHeight) override {
        Parts(g_).thumbs.PrefetchVisibleThumbs(groups, rows, scroll, viewHeight);
        Parts(g_).thumbs.PrefetchVisibleStats(groups, rows, scroll, viewHeight);
    }

    std::string_view FileMD5(const std::string& path) override { return Parts(g_).selectedHash.Hash(path); }
    // The fetch runs on the online service's tasks; its answer is taken in
    // at the start of a later tick.
    void RequestLeaderboard(const std::string& md5) override { Parts(g_).online.RequestLeaderboard(md5); }
    std::span<const PanelScore> Leaderboard(std::string_view md5) override {
        // A list, once loaded, never changes for the run: it is converted
        // once, not on every frame.
        PanelBoard& shown = Parts(g_).select.shownBoard;
        if (shown.loaded && shown.md5 == md5) return shown.rows;
        const auto* remote = Parts(g_).online.Leaderboard(md5);
        if (!remote) return {};
        shown.md5 = md5;
        shown.loaded = true;
        shown.rows.clear();
        for (const net::RemoteScore& r : *remote)
            shown.rows.push_back({r.Username, r.Score, r.Accuracy, r.ReplayID, r.Verified});
        return shown.rows;
    }
    bool Online() const override { return Parts(g_).state.IsOnline; }
    void WatchReplay(const std::string& md5, const PanelScore& row) override {
        g_.watchServerReplay(row.ReplayID, md5);
    }

    int Offset(const std::string& path) override { return offsets::Get(path); }
    void SetOffset(const std::string& path, int ms) override {
        offsets::Set(path, ms);
        g_.SaveOffsets();
    }

    const beatmap::Difficulty* ParsedDifficulty(const std::string& path) override {
        auto it = Parts(g_).beatmaps.find(path);
        return it == Parts(g_).beatmaps.end() || !it->second ? nullptr : &it->second->Difficulty;
    }

    void OpenSettings() override {
        Parts(g_).state.returnState = StateSelect;
        g_.SwitchTo(StateSettings);
    }

    void UploadSet(const BeatmapInfo& info) override {
        const std::string folder = std::filesystem::path(info.Path).parent_path().string();
        Parts(g_).online.UploadSet(folder, fmt::format("{} - {}", info.Artist, info.Title));
    }

private:
    Game& g_;
};

SelectContext contextOf(Game& g, SelectServices& svc, TimePoint now) {
    return SelectContext{Parts(g).select, SongLists{Parts(g).lib.beatmapInfos, Parts(g).lib.filteredInfos}, svc, g, g.In(), now,
                         g.ScreenW(), g.ScreenH()};
}

}  // namespace

InfoPanelData SelectedPanelData(Game& g, const library::BeatmapInfo& sel) {
    GameSelectServices svc(g);
    InfoPanelData d;
    d.info = &sel;
    d.thumbnail = svc.Thumbnail(sel.Path);
    d.parsed = svc.ParsedDifficulty(sel.Path);
    d.offsetMs = svc.Offset(sel.Path);
    std::string_view md5 = svc.FileMD5(sel.Path);
    if (!md5.empty()) d.scores = svc.Leaderboard(md5);
    d.online = svc.Online();
    return d;
}

void bindSelectUpdate(Game& g, TimePoint now) {
    Parts(g).cursor.Mode = CursorFree;
    GameSelectServices svc(g);
    SelectContext c = contextOf(g, svc, now);
    updateSelect(c);
}

void bindSelectDraw(Game& g, platform::Image& screen) {
    GameSelectServices svc(g);
    SelectFrame f{Parts(g).select, SongLists{Parts(g).lib.beatmapInfos, Parts(g).lib.filteredInfos}, svc, g.FramePointer()};
    drawStateSelect(f, Parts(g).bg, screen);
}

}  // namespace qv::game

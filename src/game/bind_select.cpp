// Binds song select to the Game: its state, the library lists and the
// services it calls (reloads, thumbnails, the selected file's hash, online
// leaderboards, offsets, previews, the settings screen).
#include <string>
#include <vector>

#include "game/game.h"
#include "game/screen_table.h"
#include "game/screens/select/select_screen.h"
#include "library/offsets.h"

namespace qv::game {

namespace {

class GameSelectServices final : public SelectServices {
public:
    explicit GameSelectServices(Game& g) : g_(g) {}

    bool Reloading() const override { return g_.discovery.reloadingBeatmaps; }
    void StartReload() override { g_.startReloadTask(); }
    bool TakeReloadPreviewDue() override { return g_.takePendingPreview().has_value(); }

    // The menu music service plays previews; until it is wired these do nothing.
    void PlayPreview(const BeatmapInfo&) override {}
    void PausePreview() override {}

    const platform::Image* Thumbnail(const std::string& path) override {
        auto t = g_.thumbs.ThumbnailFor(path);
        return t && t->image.Valid() ? &t->image : nullptr;
    }
    bool OfferThumbnail(const BeatmapInfo& info) override { return g_.thumbs.Offer(info); }
    void PrefetchRows(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int scroll,
                      int viewHeight) override {
        g_.thumbs.PrefetchVisibleThumbs(groups, rows, scroll, viewHeight);
        g_.thumbs.PrefetchVisibleStats(groups, rows, scroll, viewHeight);
    }

    std::string_view FileMD5(const std::string& path) override { return g_.selectedHash.Hash(path); }
    void RequestLeaderboard(const std::string&) override {}
    std::span<const PanelScore> Leaderboard(std::string_view) override { return {}; }
    bool Online() const override { return g_.state.IsOnline; }

    int Offset(const std::string& path) override { return offsets::Get(path); }
    void SetOffset(const std::string& path, int ms) override {
        offsets::Set(path, ms);
        g_.SaveOffsets();
    }

    const beatmap::Difficulty* ParsedDifficulty(const std::string& path) override {
        auto it = g_.beatmaps.find(path);
        return it == g_.beatmaps.end() || !it->second ? nullptr : &it->second->Difficulty;
    }

    void OpenSettings() override {
        g_.state.returnState = StateSelect;
        g_.SwitchTo(StateSettings);
    }

private:
    Game& g_;
};

SelectContext contextOf(Game& g, SelectServices& svc, TimePoint now) {
    return SelectContext{g.select, SongLists{g.lib.beatmapInfos, g.lib.filteredInfos}, svc, g, g.In(), now,
                         screenWidth, screenHeight};
}

}  // namespace

void bindSelectUpdate(Game& g, TimePoint now) {
    g.cursor.Mode = CursorFree;
    GameSelectServices svc(g);
    SelectContext c = contextOf(g, svc, now);
    updateSelect(c);
}

void bindSelectDraw(Game& g, platform::Image& screen) {
    GameSelectServices svc(g);
    SelectContext c = contextOf(g, svc, g.Now());
    drawStateSelect(c, g.bg, screen);
}

}  // namespace qv::game

#include "game/dev/console_methods.h"

#include "game/game_parts.h"

namespace qv::game {

namespace {

// One extra update tick with no new input. The console runs inside an
// Update of its own, whose input and time Update gives back when it returns.
Result<> consoleUpdate(Game& g) {
    platform::Input none;
    none.time = g.Now();
    g.Update(none);
    return {};
}

// Song select's cached groups, by key, and the group and difficulty of the
// selection's row (0 and 0 before the list was first shown).
std::vector<std::string> groups(Game& g) {
    std::vector<std::string> keys;
    for (const auto& grp : Parts(g).select.cachedGroups) keys.push_back(grp.Key);
    return keys;
}
const rowRec* selectedRow(const Game& g) {
    const auto& st = Parts(g).select;
    if (st.cachedSelectedRow < 0 || std::size_t(st.cachedSelectedRow) >= st.cachedRows.size()) return nullptr;
    return &st.cachedRows[std::size_t(st.cachedSelectedRow)];
}
int groupIndex(Game& g) {
    const rowRec* r = selectedRow(g);
    return r ? r->group : 0;
}
int diffIndex(Game& g) {
    const rowRec* r = selectedRow(g);
    return r && r->diff >= 0 ? r->diff : 0;
}

console::MethodRegistry<Game> build() {
    console::MethodRegistry<Game> r;
    r.Add("BeatmapDiscoveryDone", &Game::BeatmapDiscoveryDone);
    r.Add("CheckMouseClickInRegions", &Game::CheckMouseClickInRegions);
    r.Add("ConsoleReloadBeatmaps", &Game::ConsoleReloadBeatmaps);
    r.Add("ConsoleResyncAudio", &Game::ConsoleResyncAudio);
    r.Add("ConsoleSkipIntro", &Game::ConsoleSkipIntro);
    r.Add("CurrentSongTimeMS", &Game::CurrentSongTimeMS);
    r.Add("DiffIndex", &diffIndex);
    r.Add("Draw", &Game::Draw);
    r.Add("GroupIndex", &groupIndex);
    r.Add("Groups", &groups);
    r.Add("HoverIndex", &Game::HoverIndex);
    r.Add("Init", &Game::Init);
    r.Add("Layout", &Game::Layout);
    r.Add("NextMenuSong", &Game::NextMenuSong);
    r.Add("PickIndexFromDir", &Game::PickIndexFromDir);
    r.Add("PlayMenuGroupAt", &Game::PlayMenuGroupAt);
    r.Add("PlayMenuSongAt", &Game::PlayMenuSongAt);
    r.Add("PlayRandomMenuSong", &Game::PlayRandomMenuSong);
    r.Add("PrevMenuSong", &Game::PrevMenuSong);
    r.Add("RebuildMenuGroups", &Game::RebuildMenuGroups);
    r.Add("SetBeatmapInfos", &Game::SetBeatmapInfos);
    r.Add("SetDiscoveryError", &Game::SetDiscoveryError);
    r.Add("StopMenuSong", &Game::StopMenuSong);
    r.Add("Update", &consoleUpdate);
    r.Add("UpdateOnline", &Game::UpdateOnline);
    return r;
}

}  // namespace

const console::MethodRegistry<Game>& GameMethods() {
    static const console::MethodRegistry<Game> methods = build();
    return methods;
}

}  // namespace qv::game

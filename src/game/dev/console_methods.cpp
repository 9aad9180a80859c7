#include "game/dev/console_methods.h"

#include "game/game.h"

namespace qv::game {

namespace {

// One extra update tick with no new input. The tick's input is restored
// afterwards: the console runs inside an Update of its own.
Result<> consoleUpdate(Game& g) {
    const platform::Input& outer = g.In();
    platform::Input none;
    none.time = g.Now();
    g.Update(none);
    g.SetInput(outer);
    return {};
}

console::MethodRegistry<Game> build() {
    console::MethodRegistry<Game> r;
    r.Add("BeatmapDiscoveryDone", &Game::BeatmapDiscoveryDone);
    r.Add("CheckMouseClickInRegions", &Game::CheckMouseClickInRegions);
    r.Add("ConsoleReloadBeatmaps", &Game::ConsoleReloadBeatmaps);
    r.Add("ConsoleResyncAudio", &Game::ConsoleResyncAudio);
    r.Add("ConsoleSkipIntro", &Game::ConsoleSkipIntro);
    r.Add("CurrentSongTimeMS", &Game::CurrentSongTimeMS);
    r.Add("Draw", &Game::Draw);
    r.Add("HoverIndex", &Game::HoverIndex);
    r.Add("Init", &Game::Init);
    r.Add("Layout", &Game::Layout);
    r.Add("SetBeatmapInfos", &Game::SetBeatmapInfos);
    r.Add("SetDiscoveryError", &Game::SetDiscoveryError);
    r.Add("Update", &consoleUpdate);
    return r;
}

}  // namespace

const console::MethodRegistry<Game>& GameMethods() {
    static const console::MethodRegistry<Game> methods = build();
    return methods;
}

}  // namespace qv::game

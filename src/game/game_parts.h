#pragma once
// The door to a Game's state groups. A Game's state is private; this header
// is for the code that wires screens and services to it (the binders, the
// console commands, presence, the panel data) and for tests and benchmarks,
// which look inside. The build refuses it anywhere else (cmake/CheckLayers.cmake).
#include "game/game.h"

namespace qv::game {

struct GamePartsAccess {
    static GameParts& of(Game& g) { return g; }
    static const GameParts& of(const Game& g) { return g; }
};

inline GameParts& Parts(Game& g) { return GamePartsAccess::of(g); }
inline const GameParts& Parts(const Game& g) { return GamePartsAccess::of(g); }

}  // namespace qv::game

#pragma once
// The game object's operations that the console's `callm` reaches by name,
// built once on first use. Each is registered from the member function
// itself, so its parameters are checked and converted by their types.
//
// Adding an operation: one line in console_methods.cpp,
//     r.Add("Name", &Game::Name);
// under the name the console types (case matters). Operations that take an
// image, a record or a list are registered too; callm answers them with the
// "unsupported param type" error.
#include "console/methods.h"

namespace qv::game {

class Game;

const console::MethodRegistry<Game>& GameMethods();

}  // namespace qv::game

#include "game/game_parts.h"

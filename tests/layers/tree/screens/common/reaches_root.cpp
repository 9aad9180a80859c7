#  include "game/game.h"

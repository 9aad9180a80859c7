#include "game/services/menu_music.h"

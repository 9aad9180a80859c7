#include "game/services/play_start.h"

#include "game/model/info_list.h"

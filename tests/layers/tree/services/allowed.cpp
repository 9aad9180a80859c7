#include "game/model/info_list.h"
#include "game/play/state.h"
#include "game/services/inbox.h"
#include <thread>

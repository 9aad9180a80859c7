#include "game/model/info_list.h"
#include "game/play/state.h"
#include "game/screens/screen.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/one/one.h"
#include "core/clock.h"
#include <vector>

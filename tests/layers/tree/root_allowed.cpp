#include "game/screens/select/list_model.h"
#include "game/services/online.h"

#include "game/screens/select/list_model.h"

#include "game/screens/two/two.h"

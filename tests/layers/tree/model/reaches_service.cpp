#include "game/services/library_store.h"

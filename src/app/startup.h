#pragma once
// The start-up sequence and the run loop (mainInner). Every fatal step logs
// one line and ends the process with status 1.
#include "app/places.h"

namespace qv::app {

// Runs until the window is closed, in places's data folder (already the
// working directory: see EnterPlaces).
void mainInner(const Places& places);

}  // namespace qv::app

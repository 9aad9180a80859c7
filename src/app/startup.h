#pragma once
// The start-up sequence and the run loop (mainInner). Every fatal step logs
// one line and ends the process with status 1.
#include <functional>

#include "app/places.h"

namespace qv::app {

// Runs until the window is closed, in places's data folder (already the
// working directory: see EnterPlaces). assetsReady is called once the fonts
// and images are loaded, so that toasts pushed from then on are drawn in
// the game's own face.
void mainInner(const Places& places, const std::function<void()>& assetsReady = {});

}  // namespace qv::app

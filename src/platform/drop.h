#pragma once
// Files and folders dropped on the window arrive as InputEvent::Type::Drop
// (Input::dropped). These hooks put a drop into the window system's event
// queue the way a real one arrives, for tests.
#include <string>

#include "core/error.h"

namespace qv::platform {

// Queues a drop of path on the window; callable from any thread once the
// window is up. The run loop takes it with the next events.
Result<> PushDropEvent(const std::string& path);

// For end-to-end tests of the real program: when the environment variable
// QV_TEST_DROP_LIST names a file, every SIGUSR1 the process receives drops
// each path listed in that file (one per line) on the window. Without the
// variable nothing is installed. Called once by the run loop's event source.
void InstallDropSignalHook();
// Queues the drops a signal asked for since the last call (run loop only).
void TakeSignalledDrops();

}  // namespace qv::platform

#pragma once
// The start-up sequence and the run loop (mainInner). Every fatal step logs
// one line and ends the process with status 1.
namespace qv::app {

// Runs until the window is closed.
void mainInner();

}  // namespace qv::app

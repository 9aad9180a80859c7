#pragma once
// Files handed to the game from outside its window: given on its command
// line, or sent by a later start of the program (platform/instance.h). Any
// thread may hand them in; the run loop gives them to the next tick exactly
// as if they had been dropped on the window, so they take the same way in.
#include <string>
#include <vector>

namespace qv::platform {

// Queues paths for the next tick, and asks for the window to be raised when
// raise is set. False once the run loop has ended: nothing will take them.
// Before the loop starts they wait for its first tick.
bool HandInFiles(std::vector<std::string> paths, bool raise = true);

namespace detail {

struct HandedIn {
    std::vector<std::string> paths;
    bool raise = false;
};
// The run loop's side: what was handed in since the last call (cheap when
// nothing was).
HandedIn TakeHandedIn();
// The loop has ended; later hand-ins are refused. Returns what was handed
// in and never taken.
std::vector<std::string> CloseHandIn();
// Accepting again (tests that run several loops in one process).
void ReopenHandIn();

}  // namespace detail
}  // namespace qv::platform

#pragma once
// The crash wrapper around the start-up sequence and the run loop on the main
// thread. A failure (exception) that escapes goes to the installed handler,
// which writes what it can and ends the process with status 1.
#include <functional>
#include <string_view>

namespace qv::app {

// Must not return.
using CrashHandler = void (*)(std::string_view failure);

// Replaces the handler (the crash reporter installs its own). The default one
// logs "panic: <failure>" and exits with status 1.
void SetCrashHandler(CrashHandler handler);

// Runs body; anything thrown out of it goes to the handler.
void RunGuarded(const std::function<void()>& body);

// On: RunGuarded catches nothing, so a failure reaches std::terminate where
// it was thrown and the crash reporter still sees the thrower's stack.
void LetFailuresThrough(bool on);

}  // namespace qv::app

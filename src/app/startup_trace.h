#pragma once
// Start-up timing: with QV_STARTUP_TRACE set, each stage of the start logs
// one line with the milliseconds since the process started, so a slow
// start can be taken apart stage by stage. Without it nothing is written.
#include <string_view>

namespace qv::app {

// Logs "startup: <ms since process start> ms (cpu <ms>) <stage>" when
// tracing is on.
void StartupMark(std::string_view stage);

// Milliseconds since the process was started (the kernel's record of its
// start, 10 ms steps; the dynamic linker's work before main included).
double MsSinceProcessStart();

}  // namespace qv::app

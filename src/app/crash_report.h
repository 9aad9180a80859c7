#pragma once
// The crash reporter. Once installed, an uncaught exception on any thread and
// the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, handled on an
// alternate stack so a stack overflow is reported too) end in ReportCrash:
// crashes/crash-<stamp>.json and .txt, crashes/last_crash_marker, an upload
// of the JSON to $CRASH_UPLOAD_URL when it is set, a message box when a
// display can show one, and exit status 1.
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::app {

using CrashExtra = std::map<std::string, std::string>;

// Call once, early in main, on the main thread.
void InstallCrashReporter();

// Writes the report and ends the process with status 1. Runs at most once: a
// failure while reporting ends the process at once, and other threads that
// fail meanwhile wait for the first report.
[[noreturn]] void ReportCrash(std::string_view failure, const CrashExtra& extra = {});

// POSTs the JSON report (10 s overall time-out).
Result<> postCrash(const std::string& url, std::string_view json);

// The message box's text.
std::string CrashNoticeText(std::string_view jsonPath, std::string_view textPath);

// The architecture's name for a machine name from uname ("x86_64" is "amd64").
std::string_view ArchName(std::string_view machine);

}  // namespace qv::app

#include <cstdio>
#include <cstdlib>

#include "app/crash_hook.h"
#include "app/crash_report.h"
#include "app/startup.h"

int main() {
    qv::app::InstallCrashReporter();
    qv::app::RunGuarded(qv::app::mainInner);
    // The window is closed: end here, as is. Background tasks and the audio
    // device thread may still run, so no global teardown races with them.
    std::fflush(nullptr);
    std::_Exit(0);
}

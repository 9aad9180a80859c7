#include <cstdio>
#include <cstdlib>

#include "app/crash_hook.h"
#include "app/crash_report.h"
#include "app/startup.h"
#include "audio/engine.h"

int main() {
    qv::app::InstallCrashReporter();
    qv::app::RunGuarded(qv::app::mainInner);
    // The window is closed: end here, as is. Background tasks may still
    // run, so no global teardown races with them; the sound output is
    // closed first (its server connection says goodbye, its thread ends).
    if (auto engine = qv::audio::CurrentEngine()) (void)engine->Close();
    std::fflush(nullptr);
    std::_Exit(0);
}

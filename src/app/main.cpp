#include <cstdio>

#include "app/crash_hook.h"
#include "app/crash_report.h"
#include "app/startup.h"
#include "audio/engine.h"
#include "game/services/presence/ipc_client.h"
#include "platform/run_loop.h"

int main() {
    qv::app::InstallCrashReporter();
    // Before SDL starts: SIGINT and SIGTERM close the game as its window does.
    qv::platform::InstallQuitSignals();
    qv::app::RunGuarded(qv::app::mainInner);
    // The game is shut down and its threads are joined. The chat client's
    // connection and the sound output go last.
    qv::presence::SetDefaultClient(nullptr);
    if (auto engine = qv::audio::CurrentEngine()) (void)engine->Close();
    qv::audio::SetCurrentEngine(nullptr);
    std::fflush(nullptr);
    return 0;
}

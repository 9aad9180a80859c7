#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/command_line.h"
#include "app/crash_hook.h"
#include "app/crash_report.h"
#include "app/open_files.h"
#include "app/places.h"
#include "app/startup.h"
#include "audio/engine.h"
#include "core/log.h"
#include "game/services/presence/ipc_client.h"
#include "platform/hand_in.h"
#include "platform/paths.h"
#include "platform/run_loop.h"

int main(int argc, char** argv) {
    using qv::app::CommandLine;
    const CommandLine cl = qv::app::ParseCommandLine(argc, argv);
    switch (cl.action) {
        case CommandLine::Action::Help: std::fputs(qv::app::HelpText().c_str(), stdout); return 0;
        case CommandLine::Action::Version: std::fputs(qv::app::VersionText().c_str(), stdout); return 0;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "quorvel: %s\n%s", cl.error.c_str(), qv::app::HelpText().c_str());
            return 2;
        case CommandLine::Action::Run: break;
    }

    // Where the files live; from here on the data folder is the working
    // directory. Files named on the command line are taken from where the
    // game was started.
    std::error_code ec;
    const std::string startDir = std::filesystem::current_path(ec).string();
    if (ec) {
        qv::LogLine(fmt::format("cannot read the working directory: {}", ec.message()));
        return 1;
    }
    auto places = qv::app::ResolvePlaces(cl.dataDir, startDir,
                                         {qv::platform::UserDataDir(), qv::platform::UserConfigDir()});
    if (places) {
        if (auto entered = qv::app::EnterPlaces(*places); !entered) places = std::unexpected(entered.error());
    }
    if (!places) {
        qv::LogLine(places.error().what());
        return 1;
    }
    const auto files = qv::app::AbsolutePaths(cl.files, startDir);

    // One game per data folder (by its real path, links resolved: the
    // working directory now): a later start hands its files to the running
    // one and ends here.
    const std::filesystem::path realDataDir = std::filesystem::current_path(ec);
    qv::app::Launch launch = qv::app::ClaimOrHandOver(ec ? places->dataDir : realDataDir.string(), files);
    if (launch.exitStatus) return *launch.exitStatus;
    // Once toasts can be drawn: later starts are answered (until then they
    // wait in the socket's queue), and our own files wait for the first
    // tick, then go in as drops do.
    auto takeFiles = [&] {
        if (launch.listener)
            launch.listener->Start([](std::vector<std::string> paths) { return qv::app::TakeFiles(std::move(paths), true); });
        if (!files.empty()) (void)qv::app::TakeFiles(files, false);
    };

    qv::app::InstallCrashReporter();
    // Before SDL starts: SIGINT and SIGTERM close the game as its window does.
    qv::platform::InstallQuitSignals();
    qv::app::RunGuarded([&] { qv::app::mainInner(*places, takeFiles); });
    // The run loop has ended: later starts wait for this one to be gone.
    if (launch.listener) launch.listener->Stop();
    // The game is shut down and its threads are joined. The chat client's
    // connection and the sound output go last.
    qv::presence::SetDefaultClient(nullptr);
    if (auto engine = qv::audio::CurrentEngine()) (void)engine->Close();
    qv::audio::SetCurrentEngine(nullptr);
    std::fflush(nullptr);
    return 0;
}

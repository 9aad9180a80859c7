/*
 * Queues file drops as SDL_DROPFILE events, the same event type the window system's own drops use.
 * PushDropEvent pushes one directly. For end-to-end tests, a SIGUSR1 handler only raises a flag,
 * and TakeSignalledDrops, run on the loop, clears that flag and pushes one drop per non-empty line
 * of the file named by QV_TEST_DROP_LIST. InstallDropSignalHook must run first, or the signal has
 * no handler here.
 */
#include "platform/drop.h"

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "core/log.h"

namespace qv::platform {

namespace {

std::atomic<bool> dropSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler only stores to an atomic that the static_assert requires to be lock-free. Reading
// the file, logging and SDL calls all wait for TakeSignalledDrops.
void onDropSignal(int) { dropSignalled.store(true); }

}  // namespace

Result<> PushDropEvent(const std::string& path) {
    SDL_Event ev{};
    ev.type = SDL_DROPFILE;
    ev.drop.timestamp = SDL_GetTicks();
    // Freed by whoever takes the event, as SDL's own drops are.
    ev.drop.file = SDL_strdup(path.c_str());
    if (!ev.drop.file) return Fail("drop {}: out of memory", path);
    if (SDL_PushEvent(&ev) != 1) {
        SDL_free(ev.drop.file);
        return Fail("drop {}: {}", path, SDL_GetError());
    }
    return {};
}

void InstallDropSignalHook() {
    const char* list = std::getenv("QV_TEST_DROP_LIST");
    if (!list || !*list) return;
    struct sigaction sa{};
    sa.sa_handler = onDropSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &sa, nullptr);
    Logf("test hook: SIGUSR1 drops the paths listed in {}", list);
}

void TakeSignalledDrops() {
    // exchange clears the flag as it reads it, so several signals before one call give one pass
    // over the list.
    if (!dropSignalled.exchange(false)) return;
    const char* list = std::getenv("QV_TEST_DROP_LIST");
    if (!list) return;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (auto r = PushDropEvent(line); !r) Logf("test hook: {}", r.error().what());
    }
}

}  // namespace qv::platform

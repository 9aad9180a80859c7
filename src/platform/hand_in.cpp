#include "platform/hand_in.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace qv::platform {

namespace {

std::mutex gMu;
detail::HandedIn gWaiting;  // guarded by gMu
bool gClosed = false;       // guarded by gMu
// Read by the run loop before every tick: the lock only when there is work.
std::atomic<bool> gPending{false};

}  // namespace

bool HandInFiles(std::vector<std::string> paths, bool raise) {
    std::lock_guard lk(gMu);
    if (gClosed) return false;
    for (auto& p : paths) gWaiting.paths.push_back(std::move(p));
    gWaiting.raise |= raise;
    gPending.store(true, std::memory_order_release);
    return true;
}

namespace detail {

HandedIn TakeHandedIn() {
    if (!gPending.load(std::memory_order_acquire)) return {};
    std::lock_guard lk(gMu);
    gPending.store(false, std::memory_order_relaxed);
    return std::exchange(gWaiting, {});
}

std::vector<std::string> CloseHandIn() {
    std::lock_guard lk(gMu);
    gClosed = true;
    gPending.store(false, std::memory_order_relaxed);
    return std::exchange(gWaiting, {}).paths;
}

void ReopenHandIn() {
    std::lock_guard lk(gMu);
    gClosed = false;
}

}  // namespace detail
}  // namespace qv::platform

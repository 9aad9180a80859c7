// Fails in the way its argument names, with the crash reporter installed as
// the game installs it. Run by crash_test in a scratch folder.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/crash_hook.h"
#include "app/crash_report.h"
#include "game/game_parts.h"

// Under AddressSanitizer the fatal signals stay the reporter's, as the game
// installs it: the sanitizer takes none of them, and a failure it finds
// itself (a double free) ends in abort(), which the reporter reports.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:abort_on_error=1";
}
#endif

namespace {

std::atomic<bool> sleeperUp{false};

void sleeper() {
    pthread_setname_np(pthread_self(), "qv-sleeper");
    sleeperUp = true;
    for (;;) ::pause();
}

[[gnu::noinline]] void throwDeep(int depth) {
    if (depth == 0) throw std::runtime_error("boom from deep");
    throwDeep(depth - 1);
    std::printf("not reached\n");
}

int* volatile gNowhere = nullptr;  // volatile: the compiler cannot see the store fail

// Not checked for null: the store itself must fault.
[[gnu::noinline, gnu::no_sanitize("null")]] void writeThroughNull() { *gNowhere = 42; }

[[gnu::noinline]] int recurseForever(int n) {
    volatile char pad[512];
    pad[0] = char(n);
    return n == -1 ? 0 : recurseForever(n + 1) + pad[0];
}

// Frees a block twice: the allocator itself aborts the process.
[[gnu::noinline]] void freeTwice() {
    void* volatile p = std::malloc(40);
    std::free(p);
    std::free(p);
}

// Two threads fault at nearly the same moment.
void faultTwice() {
    std::atomic<int> ready{0};
    std::thread other([&] {
        ++ready;
        while (ready < 2) {
        }
        writeThroughNull();
    });
    ++ready;
    while (ready < 2) {
    }
    writeThroughNull();
    other.join();
}

void panicThroughTheConsole() {
    qv::ManualClock clock;
    qv::game::Game g(std::make_shared<qv::settings::Settings>(), clock);
    Parts(g).console.Exec("panic");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    qv::app::InstallCrashReporter();
    std::thread(sleeper).detach();
    while (!sleeperUp) std::this_thread::yield();
    const std::string mode = argv[1];
    qv::app::RunGuarded([&] {
        if (mode == "throw") throwDeep(3);
        if (mode == "panic") panicThroughTheConsole();
        if (mode == "segv") writeThroughNull();
        if (mode == "overflow") recurseForever(0);
        if (mode == "thread-throw") std::thread([] { throwDeep(1); }).join();
        if (mode == "double-free") freeTwice();
        if (mode == "two-faults") faultTwice();
        if (mode == "report") qv::app::ReportCrash("asked for", {{"level", "7"}, {"area", "tests"}});
    });
    return 3;
}

#include "app/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/log.h"

namespace qv::app {

namespace {

double nowBootMs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The process's start in CLOCK_BOOTTIME milliseconds, from /proc/self/stat
// (field 22, in clock ticks since boot); nothing when it cannot be read.
double processStartMs() {
    std::ifstream f("/proc/self/stat");
    std::string s;
    std::getline(f, s);
    // The command name (field 2) may hold spaces; the fields after it start
    // after its closing parenthesis.
    auto close = s.rfind(')');
    if (close == std::string::npos) return -1;
    const char* p = s.c_str() + close + 1;
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    char* end = nullptr;
    unsigned long long ticks = std::strtoull(p, &end, 10);
    if (end == p) return -1;
    return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

double MsSinceProcessStart() {
    static const double start = processStartMs();
    return start < 0 ? 0 : nowBootMs(CLOCK_BOOTTIME) - start;
}

void StartupMark(std::string_view stage) {
    static const bool on = std::getenv("QV_STARTUP_TRACE") != nullptr;
    if (!on) return;
    // The process's processor time beside the wall time: on a loaded
    // machine the wall time mostly measures the wait for a core.
    Logf("startup: {:.1f} ms (cpu {:.1f} ms) {}", MsSinceProcessStart(), nowBootMs(CLOCK_PROCESS_CPUTIME_ID), stage);
}

}  // namespace qv::app

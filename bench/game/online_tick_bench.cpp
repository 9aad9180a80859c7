// Game ticks while the game server is black-holed: a listening socket that
// takes connections and never answers, so every request waits out its 3 s
// time-out. The pings (every 5 s of game time), a submission every second
// and a leaderboard request every 100 ms must never show in a tick.
// Reports the longest tick seen, on the wall clock and in CPU time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/md5.h"
#include "game/game_parts.h"
#include "support/black_hole.h"

namespace {

using namespace qv;

using qv::testing::BlackHole;

// CPU time of this thread: a tick preempted on a busy machine is long on the
// wall clock without doing more work.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void BM_TickWhileServerBlackHoled(benchmark::State& st) {
    BlackHole hole(4096);
    const std::string url = "http://127.0.0.1:" + std::to_string(hole.port);
    ::setenv("QUORVEL_SERVER_URL", url.c_str(), 1);
    ManualClock clock(TimePoint(std::chrono::hours(1)));
    auto g = std::make_unique<game::Game>(std::make_shared<settings::Settings>(), clock);
    ::unsetenv("QUORVEL_SERVER_URL");
    Parts(*g).state.gameState = game::StateMainMenu;
    const std::string map = "/tmp/qv_online_bench_" + std::to_string(::getpid()) + ".osu";
    std::ofstream(map) << "osu file format v14\n";
    platform::Input in;
    g->SetInput(in);

    double maxMs = 0, maxCpuMs = 0;
    long n = 0, pings = 0;
    TimePoint lastPing{};
    for (auto _ : st) {
        clock.AdvanceMs(1);
        ++n;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuMs();
        if (n % 1000 == 0) Parts(*g).online.SubmitPlay({map, "bench", 1000, 10, 1, 0, 11, 95.5});
        if (n % 100 == 0) Parts(*g).online.RequestLeaderboard(MD5Hex(std::to_string(n)));
        g->Update(in);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        maxMs = std::max(maxMs, ms);
        maxCpuMs = std::max(maxCpuMs, threadCpuMs() - c0);
        if (Parts(*g).state.lastPing != lastPing) {
            lastPing = Parts(*g).state.lastPing;
            ++pings;
        }
    }
    st.counters["max_tick_ms"] = maxMs;
    st.counters["max_tick_cpu_ms"] = maxCpuMs;
    st.counters["ping_steps"] = double(pings);
    st.counters["online"] = Parts(*g).state.IsOnline ? 1 : 0;
    g.reset();
    std::remove(map.c_str());
}
// 30 s of game time: six ping steps, 30 submissions, 300 leaderboard requests.
BENCHMARK(BM_TickWhileServerBlackHoled)->Iterations(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

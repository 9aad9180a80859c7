/*
 * Measures how steadily a play's song clock advances on a real audio output. RunClockBench builds
 * an engine on the named backend and, when asked, starts a thread that burns the processor and
 * briefly takes the engine's lock. It then adds a silent song and reads both the tracker's raw
 * position and the play's judgement clock at 1 ms ticks. These readings become step extremes, a
 * 99.9th percentile step, drift and rate, while /proc tick counts taken before and after give the
 * output thread's processor share.
 */
#include "clock_bench.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/outputs.h"
#include "game/play/clock.h"
#include "game/play/state.h"

namespace qv::benchtiming {

namespace {

// Processor time (clock ticks) of this process's threads whose names start
// with one of the prefixes: the output's own thread.
long long outputThreadTicks() {
    // The thread name sits between the first '(' and the last ')', since a name may hold spaces or
    // parentheses. The fields after it start at the third, so utime and stime are the 14th and
    // 15th.
    long long sum = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), {});
        const auto open = all.find('('), close = all.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = all.substr(open + 1, close - open - 1);
        if (name.rfind("qv-pulse", 0) != 0 && name.rfind("SDLAudio", 0) != 0) continue;
        std::istringstream rest(all.substr(close + 2));
        std::string f;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> f; ++i) {
            if (i == 14) utime = std::stoll(f);
            if (i == 15) stime = std::stoll(f);
        }
        sum += utime + stime;
    }
    closedir(d);
    return sum;
}

}  // namespace

ClockBenchResult RunClockBench(const std::string& backend, double seconds, bool loaded) {
    using namespace std::chrono_literals;
    ClockBenchResult r;
    r.backend = backend;
    r.loaded = loaded;
    std::unique_ptr<audio::Backend> b;
    // Any name other than "silent" or "pulse" gets the device backend; r.backend then takes the
    // sink's own name.
    if (backend == "silent") b = std::make_unique<audio::SilentBackend>();
    else if (backend == "pulse") b = std::make_unique<audio::PulseBackend>();
    else b = std::make_unique<audio::DeviceBackend>();
    auto engine = audio::NewAudioEngine(50, std::move(b));
    if (!engine->sink || engine->sink->PeriodFrames() == 0) throw std::runtime_error("no " + backend + " output");
    r.backend = engine->sink->Name();
    // A game thread drawing at full cost: busy 12 ms of every 16 ms, with
    // the engine's lock taken briefly as the game does when it starts sounds.
    std::atomic<bool> stopLoad{false};
    std::jthread load;
    if (loaded) {
        load = std::jthread([&] {
            // volatile keeps the square-root loop from being optimized away, so it really burns 12
            // ms.
            volatile double x = 1;
            while (!stopLoad.load()) {
                const auto until = std::chrono::steady_clock::now() + 12ms;
                while (std::chrono::steady_clock::now() < until) x = std::sqrt(x + 1.0);
                engine->WithLock([] {});
                std::this_thread::sleep_for(4ms);
            }
        });
    }
    const long long cpu0 = outputThreadTicks();

    play::PlayState p;
    p.tracker = audio::NewPositionTracker(std::make_shared<audio::Silence>(-1), audio::kEngineRate);
    p.ctrl = std::make_shared<audio::PauseControl>(p.tracker, false);
    p.engine = engine;
    engine->Add(p.ctrl);

    // Ticks at their own times, 1 ms apart, as the run loop schedules them.
    const TimePoint start = std::chrono::steady_clock::now();
    const int n = int(seconds * 1000);
    std::vector<double> guarded, raw;
    double worstLate = 0;
    guarded.reserve(std::size_t(n));
    raw.reserve(std::size_t(n));
    for (int k = 0; k < n; ++k) {
        // Ticks are scheduled from start, not from the previous wake, so a late wake does not push
        // later ticks back; readings use the scheduled time t.
        TimePoint t = start + std::chrono::milliseconds(k);
        std::this_thread::sleep_until(t);
        worstLate = std::max(worstLate, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        raw.push_back(p.tracker->PositionMsAt(t));
        guarded.push_back(double(play::judgementClockMs(p, t, 0, 0)));
    }
    r.ticks = n;
    // Readings equal to the first are skipped: 5, 5, 5, 6, 7 give steps of 1 and 1. If the clock
    // never moves, hi and lo stay at -1e9 and 1e9.
    auto steps = [](const std::vector<double>& v, double& hi, double& lo) {
        hi = -1e9;
        lo = 1e9;
        // From the first reading that sees the device running.
        std::size_t i = 1;
        while (i < v.size() && v[i] == v[0]) ++i;
        for (; i < v.size(); ++i) {
            hi = std::max(hi, v[i] - v[i - 1]);
            lo = std::min(lo, v[i] - v[i - 1]);
        }
    };
    steps(guarded, r.largestStepMs, r.smallestStepMs);
    {
        std::vector<double> d;
        d.reserve(guarded.size());
        std::size_t i = 1;
        while (i < guarded.size() && guarded[i] == guarded[0]) ++i;
        for (; i < guarded.size(); ++i) d.push_back(guarded[i] - guarded[i - 1]);
        if (!d.empty()) {
            r.stepsOver1_5 = int(std::count_if(d.begin(), d.end(), [](double x) { return x > 1.5; }));
            // The index is floor((size − 1) × 0.999): with 1000 steps, that is index 998.
            auto k = d.begin() + std::ptrdiff_t(double(d.size() - 1) * 0.999);
            std::nth_element(d.begin(), k, d.end());
            r.p999StepMs = *k;
        }
    }
    r.worstWakeLateMs = worstLate;
    steps(raw, r.rawLargestStepMs, r.rawSmallestStepMs);
    {
        // From the first reading that sees the song moving: a sound server
        // may take a while to start a new stream.
        std::size_t i = 1;
        while (i < raw.size() && raw[i] == raw[0]) ++i;
        // If the song never moves, i is the last index and drift comes out 0. Example: over 5000
        // ticks, moving from tick 200 and reading 4790 ms more at the end gives 4790 − 4799 = −9
        // ms.
        if (i >= raw.size()) i = raw.size() - 1;
        r.driftMs = (raw.back() - raw[i]) - double(n - 1 - int(i));
    }
    // Readings are 1 ms of scheduled time apart, so the index difference is the wall time; a rate
    // of 1.0 means the song keeps pace.
    r.rate = (raw.back() - raw[std::size_t(n / 2)]) / double(n - 1 - n / 2);
    // Ticks divided by clock ticks per second give processor seconds, set against the run's
    // length.
    r.audioCpuPercent = 100.0 * double(outputThreadTicks() - cpu0) / double(sysconf(_SC_CLK_TCK)) / seconds;
    stopLoad = true;
    if (load.joinable()) load.join();
    r.latencyMs = ToMs(engine->sink->OutputLatency());
    r.underflows = engine->sink->Underflows();
    engine->WithLock([&] { p.ctrl->paused = true; });
    (void)engine->Close();
    audio::SetCurrentEngine(nullptr);
    return r;
}

}  // namespace qv::benchtiming

#include "clock_bench.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "game/play/clock.h"
#include "game/play/state.h"

namespace qv::benchtiming {

ClockBenchResult RunClockBench(const std::string& backend, double seconds) {
    using namespace std::chrono_literals;
    ClockBenchResult r;
    r.backend = backend;
    std::unique_ptr<audio::Backend> b;
    if (backend == "silent") b = std::make_unique<audio::SilentBackend>();
    else b = std::make_unique<audio::DeviceBackend>();
    auto engine = audio::NewAudioEngine(50, std::move(b));
    if (!engine->sink || engine->sink->PeriodFrames() == 0) throw std::runtime_error("no " + backend + " output");
    if (auto* dev = dynamic_cast<audio::DeviceBackend*>(engine->sink.get())) r.backend += " (" + dev->Driver() + ")";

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
        TimePoint t = start + std::chrono::milliseconds(k);
        std::this_thread::sleep_until(t);
        worstLate = std::max(worstLate, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        raw.push_back(p.tracker->PositionMsAt(t));
        guarded.push_back(double(play::judgementClockMs(p, t, 0, 0)));
    }
    r.ticks = n;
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
            auto k = d.begin() + std::ptrdiff_t(double(d.size() - 1) * 0.999);
            std::nth_element(d.begin(), k, d.end());
            r.p999StepMs = *k;
        }
    }
    r.worstWakeLateMs = worstLate;
    steps(raw, r.rawLargestStepMs, r.rawSmallestStepMs);
    r.driftMs = raw.back() - double(n - 1);
    r.latencyMs = audio::kDevicePeriods * 1000.0 * engine->sink->PeriodFrames() / audio::kEngineRate;
    if (backend == "silent") r.latencyMs = 0;
    engine->WithLock([&] { p.ctrl->paused = true; });
    (void)engine->Close();
    audio::SetCurrentEngine(nullptr);
    return r;
}

}  // namespace qv::benchtiming

#include "platform/pulse_output.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/time.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qv::platform {

namespace {

constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// How often the server is asked where its speaker is. Between reports the
// position runs on at the nominal rate; a device clock off by 100 ppm is
// off by 5 microseconds after this long.
constexpr pa_usec_t kTimingEveryUs = 50 * PA_USEC_PER_MSEC;

// What a wait on the main loop is for: the state it reached, or that the
// time-out event fired first.
// (Its own lock, not only the main loop's: a checker that cannot see
// inside the library still sees the hand-over.)
struct Waiter {
    pa_threaded_mainloop* loop = nullptr;
    std::mutex mu;
    bool timedOut = false;
    bool TimedOut() {
        std::lock_guard lk(mu);
        return timedOut;
    }
};

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* w = static_cast<Waiter*>(userdata);
    {
        std::lock_guard lk(w->mu);
        w->timedOut = true;
    }
    pa_threaded_mainloop_signal(w->loop, 0);
}

std::string contextError(pa_context* c) { return pa_strerror(pa_context_errno(c)); }

// A feeding thread preempted by a busy game thread lets a small buffer run
// dry, so it asks for round-robin real time below the server's own threads
// (which take priority 5 by default). Children do not inherit it.
bool makeRealTime() {
    sched_param p{};
    p.sched_priority = 4;
    return pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
}

}  // namespace

void PulseOutput::onContextState(pa_context* c, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && !o->closing_) o->failed_.store(true, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(o->loop_, 0);
}

void PulseOutput::onStreamState(pa_stream* s, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && !o->closing_) o->failed_.store(true, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(o->loop_, 0);
}

void PulseOutput::onWrite(pa_stream*, std::size_t nbytes, void* self) { static_cast<PulseOutput*>(self)->write(nbytes); }

void PulseOutput::onTiming(pa_stream*, void* self) { static_cast<PulseOutput*>(self)->takeTiming(); }

void PulseOutput::takeTiming() {
    timingAsked_ = false;
    const pa_timing_info* ti = stream_ ? pa_stream_get_timing_info(stream_) : nullptr;
    if (!ti) return;
    // The report's time is the server's wall clock when it was current;
    // the speaker then played what the sink had read less what it still
    // holds.
    timeval wall{};
    gettimeofday(&wall, nullptr);
    const std::int64_t steadyNow = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::int64_t ageUs = (std::int64_t(wall.tv_sec) - std::int64_t(ti->timestamp.tv_sec)) * 1'000'000 +
                               (std::int64_t(wall.tv_usec) - std::int64_t(ti->timestamp.tv_usec));
    anchor_.valid = true;
    anchor_.playing = ti->playing != 0;
    anchor_.atNs = steadyNow - ageUs * 1000;
    anchor_.heardFrames = double(ti->read_index) / double(kFrameBytes) - double(ti->sink_usec) * rate_ / 1e6;
}

void PulseOutput::askTiming() {
    if (timingAsked_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (pa_operation* op = pa_stream_update_timing_info(
            stream_, [](pa_stream* s, int, void* self) { onTiming(s, self); }, this)) {
        timingAsked_ = true;
        pa_operation_unref(op);
    }
}

void PulseOutput::onUnderflow(pa_stream*, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    o->underflows_.fetch_add(1, std::memory_order_relaxed);
    o->grow();
}

Result<std::unique_ptr<PulseOutput>> PulseOutput::Open(const Options& o, Render render) {
    if (!render) return Fail("pulse output: no render callback");
    if (o.sampleRate <= 0 || o.periodFrames <= 0 || o.targetFrames < o.periodFrames)
        return Fail("pulse output: invalid format");

    std::unique_ptr<PulseOutput> out(new PulseOutput());
    out->render_ = std::move(render);
    out->rate_ = o.sampleRate;
    out->period_ = o.periodFrames;
    out->maxTarget_ = std::max(o.maxTargetFrames, o.targetFrames);
    out->target_.store(o.targetFrames, std::memory_order_relaxed);
    out->asked_ = o.targetFrames;
    out->scratch_.assign(std::size_t(o.periodFrames) * 2, 0.0f);

    out->loop_ = pa_threaded_mainloop_new();
    if (!out->loop_) return Fail("pulse output: no main loop");
    pa_threaded_mainloop_set_name(out->loop_, "qv-pulse");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(out->loop_);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorvel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quorvel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "quorvel");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "game");
    out->ctx_ = pa_context_new_with_proplist(api, "Quorvel", props);
    pa_proplist_free(props);
    if (!out->ctx_) return Fail("pulse output: no context");
    pa_context_set_state_callback(out->ctx_, &PulseOutput::onContextState, out.get());

    // Made before the main loop's thread starts, so that its start orders
    // the two for any checker.
    Waiter w;
    w.loop = out->loop_;
    if (pa_threaded_mainloop_start(out->loop_) < 0) return Fail("pulse output: main loop does not start");

    // Everything below runs with the main loop locked; each failure path
    // unlocks before the destructor tears the connection down.
    pa_threaded_mainloop_lock(out->loop_);

    pa_time_event* deadline = pa_context_rttime_new(
        out->ctx_, pa_rtclock_now() + pa_usec_t(o.connectTimeout.count()) * PA_USEC_PER_MSEC, &onTimeout, &w);
    auto fail = [&](std::string why) -> Result<std::unique_ptr<PulseOutput>> {
        if (deadline) api->time_free(deadline);
        pa_threaded_mainloop_unlock(out->loop_);
        return Fail("pulse output: {}", why);
    };

    if (pa_context_connect(out->ctx_, o.server.empty() ? nullptr : o.server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        return fail("cannot connect: " + contextError(out->ctx_));
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(out->ctx_);
        if (st == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(st)) return fail("cannot connect: " + contextError(out->ctx_));
        if (w.TimedOut()) return fail("cannot connect: the server did not answer");
        pa_threaded_mainloop_wait(out->loop_);
    }
    if (const char* name = pa_context_get_server(out->ctx_)) out->serverName_ = name;

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(o.sampleRate), 2};
    out->stream_ = pa_stream_new(out->ctx_, "Quorvel", &spec, nullptr);
    if (!out->stream_) return fail(contextError(out->ctx_));
    pa_stream_set_state_callback(out->stream_, &PulseOutput::onStreamState, out.get());
    pa_stream_set_write_callback(out->stream_, &PulseOutput::onWrite, out.get());
    pa_stream_set_underflow_callback(out->stream_, &PulseOutput::onUnderflow, out.get());
    pa_stream_set_latency_update_callback(out->stream_, &PulseOutput::onTiming, out.get());

    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(std::size_t(o.targetFrames) * kFrameBytes);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(std::size_t(o.periodFrames) * kFrameBytes);
    attr.fragsize = std::uint32_t(-1);
    // The whole way to the speaker is the target, the server's own buffer
    // included. The library's interpolation of timing reports is not used:
    // its smoothing lags several milliseconds behind a stall and creeps
    // back over seconds; the reports themselves are exact.
    const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(out->stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return fail(contextError(out->ctx_));
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(out->stream_);
        if (st == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(st)) return fail(contextError(out->ctx_));
        if (w.TimedOut()) return fail("the server did not open the stream");
        pa_threaded_mainloop_wait(out->loop_);
    }
    if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(out->stream_))
        out->target_.store(std::max(o.periodFrames, int(a->tlength / kFrameBytes)), std::memory_order_relaxed);
    if (deadline) api->time_free(deadline);
    out->timingTimer_ = pa_context_rttime_new(
        out->ctx_, pa_rtclock_now() + kTimingEveryUs,
        [](pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
            auto* o = static_cast<PulseOutput*>(self);
            o->askTiming();
            pa_context_rttime_restart(o->ctx_, e, pa_rtclock_now() + kTimingEveryUs);
        },
        out.get());
    pa_threaded_mainloop_unlock(out->loop_);
    return out;
}

void PulseOutput::write(std::size_t nbytes) {
    const std::size_t periodBytes = std::size_t(period_) * kFrameBytes;
    if (nbytes < periodBytes) return;
    if (priority_.load(std::memory_order_relaxed) == Priority::Unknown)
        priority_.store(makeRealTime() ? Priority::RealTime : Priority::Normal, std::memory_order_relaxed);
    const TimePoint now = std::chrono::steady_clock::now();
    // How long until what is already queued has played: the speaker's
    // position, run on from the last report at the nominal rate (standing
    // still while the stream does not play), against everything written.
    double heard = 0;
    if (anchor_.valid) {
        heard = anchor_.heardFrames;
        if (anchor_.playing) heard += double(now.time_since_epoch().count() - anchor_.atNs) * rate_ / 1e9;
        heard = std::min(heard, double(written_));
    }
    const Duration latency =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>((double(written_) - heard) / rate_));
    latencyNs_.store(latency.count(), std::memory_order_relaxed);
    const Duration periodDur = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(period_) / rate_));
    float* buf = scratch_.data();
    for (int j = 0; nbytes >= periodBytes; ++j, nbytes -= periodBytes) {
        render_(buf, period_, now, latency + j * periodDur);
        // Copied by the library into its own memory pool.
        if (pa_stream_write(stream_, buf, periodBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        written_ += period_;
    }
}

void PulseOutput::grow() {
    const TimePoint now = std::chrono::steady_clock::now();
    if (grewAt_ != TimePoint{} && now - grewAt_ < std::chrono::milliseconds(500)) return;
    grewAt_ = now;
    // What is asked for is the whole way to the speaker; the server keeps
    // part of it in the sink and grants the stream the rest, so the ask
    // doubles, not the grant.
    const int next = std::min(asked_ * 2, maxTarget_);
    if (next == asked_) return;
    asked_ = next;
    const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_);
    if (!a) return;
    pa_buffer_attr attr = *a;
    attr.tlength = std::uint32_t(std::size_t(next) * kFrameBytes);
    // The server may round what it grants; the answer says what it is.
    auto granted = [](pa_stream* s, int success, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        const pa_buffer_attr* now = success ? pa_stream_get_buffer_attr(s) : nullptr;
        if (now) o->target_.store(int(now->tlength / kFrameBytes), std::memory_order_relaxed);
    };
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, granted, this)) pa_operation_unref(op);
}

PulseOutput::~PulseOutput() { Close(); }

void PulseOutput::Close() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    if (timingTimer_) {
        pa_threaded_mainloop_get_api(loop_)->time_free(timingTimer_);
        timingTimer_ = nullptr;
    }
    if (stream_) {
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (ctx_) {
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

}  // namespace qv::platform

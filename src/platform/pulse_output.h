#pragma once
// Playback through a PulseAudio server (PipeWire desktops answer the same
// protocol through pipewire-pulse), on libpulse's asynchronous API with its
// threaded main loop. Float stereo, written one period at a time into a
// small target buffer that grows only when the server reports an underflow.
//
// Every period rendered is told when its first frame will be heard: the
// server's timing information (interpolated between updates) gives the
// playback position, so the latency of what is already queued is measured,
// not assumed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_time_event;

namespace qv::platform {

class PulseOutput {
public:
    // Called on the server connection's thread with an interleaved
    // left/right buffer of `frames` frames to fill completely. `at` is the
    // steady time of the call, `latency` the time from then until the
    // buffer's first frame is heard.
    using Render = std::function<void(float* out, int frames, TimePoint at, Duration latency)>;

    struct Options {
        int sampleRate = 44100;
        int periodFrames = 128;
        // The buffer the server keeps filled ahead of the speaker, at start.
        int targetFrames = 256;
        // The largest the buffer may grow to after underflows.
        int maxTargetFrames = 4096;
        // How long to wait for a server that does not answer.
        std::chrono::milliseconds connectTimeout{1500};
        // The server to use; empty for the default (PULSE_SERVER, the
        // user's runtime folder).
        std::string server;
    };

    // Connects (never spawning a server) and starts the stream. Fails when
    // no server answers within the time-out (the message then says "cannot
    // connect").
    static Result<std::unique_ptr<PulseOutput>> Open(const Options& o, Render render);

    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Stops the stream, disconnects and joins the connection's thread. Do
    // not call it while holding a lock the render callback takes.
    void Close();

    int PeriodFrames() const { return period_; }
    int SampleRate() const { return rate_; }
    // The stream's buffer on the server now, in frames, as granted (grows
    // after underflows).
    int TargetFrames() const { return target_.load(std::memory_order_relaxed); }
    // The latency measured at the last write: from a write until its first
    // frame is heard.
    Duration Latency() const { return Duration(latencyNs_.load(std::memory_order_relaxed)); }
    // Underflows the server reported since Open.
    std::uint64_t Underflows() const { return underflows_.load(std::memory_order_relaxed); }
    // "PulseAudio 16.1" or what the server calls itself.
    const std::string& ServerName() const { return serverName_; }
    // The connection or the stream broke (the server went away); nothing
    // is pulled any more.
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    // Whether the connection's thread runs at real-time priority (asked for
    // at the first write; refused where the system does not allow it).
    enum class Priority { Unknown, RealTime, Normal };
    Priority ThreadPriority() const { return priority_.load(std::memory_order_relaxed); }

private:
    PulseOutput() = default;
    static void onContextState(pa_context* c, void* self);
    static void onStreamState(pa_stream* s, void* self);
    static void onWrite(pa_stream* s, std::size_t nbytes, void* self);
    static void onUnderflow(pa_stream* s, void* self);
    static void onTiming(pa_stream* s, void* self);
    void write(std::size_t nbytes);
    void grow();
    void takeTiming();
    void askTiming();

    // Set and cleared by the opening and closing thread under the main
    // loop's lock, read on the connection's thread: atomics, so that a
    // checker that cannot see inside the library sees no race either.
    pa_threaded_mainloop* loop_ = nullptr;
    std::atomic<pa_context*> ctx_{nullptr};
    std::atomic<pa_stream*> stream_{nullptr};
    Render render_;
    int rate_ = 0;
    int period_ = 0;
    int maxTarget_ = 0;
    std::string serverName_;
    // Filled by the render callback; sized once at open so that a write
    // never allocates on the connection's thread.
    std::vector<float> scratch_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> failed_{false};
    std::atomic<Priority> priority_{Priority::Unknown};
    // Where the speaker was, from the server's last timing report: the
    // frame being heard at a steady time, and whether it plays on from
    // there. Kept by the connection's thread alone.
    struct Anchor {
        bool valid = false;
        bool playing = false;
        std::int64_t atNs = 0;
        double heardFrames = 0;
    };
    Anchor anchor_;
    std::int64_t written_ = 0;  // frames written so far
    bool timingAsked_ = false;
    pa_time_event* timingTimer_ = nullptr;
    // When the buffer last grew: the underflows of one stall come in a
    // burst, and one growth answers them all.
    TimePoint grewAt_{};
    int asked_ = 0;  // the target last asked for
    std::atomic<int> target_{0};
    std::atomic<std::int64_t> latencyNs_{0};
    std::atomic<std::uint64_t> underflows_{0};
};

}  // namespace qv::platform

#pragma once
// A private PulseAudio server for tests: Debian's `pulseaudio` started in a
// fresh runtime folder with one null sink (no sound card needed), and a
// recorder of that sink's monitor that knows the steady time at which each
// recorded frame was played.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace qv::testsupport {

class PulseServer {
public:
    // Starts the server and waits (up to 10 s) until it takes clients.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // For PULSE_SERVER or a client's server argument.
    std::string Address() const { return "unix:" + dir_ + "/native"; }
    std::string Monitor() const { return "quorvel_test.monitor"; }
    const std::string& Dir() const { return dir_; }
    // The server's own log (for a failing test's message).
    std::string Log() const;
    // Ends the server at once (SIGKILL), as a crash would.
    void Kill();

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string error_;
};

// Records a source (the null sink's monitor) as float stereo at 44100 Hz.
class MonitorRecorder {
public:
    MonitorRecorder(const std::string& server, const std::string& source);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    void Stop();

    // When recorded frames were played, on the steady clock (ns since its
    // origin), from the server's timing reports on the recording: when a
    // report was current, the queue held `frames` frames, and for a monitor
    // the report's sink latency says when the newest of them is played.
    // A frame's time is counted back from the first report that holds it.
    struct Timeline {
        std::vector<std::pair<double, double>> anchors;  // (frames, steady ns the last of them plays)
        double FrameAtNs(double frame) const;
    };
    struct Take {
        std::vector<float> left, right;
        Timeline time;
        double FrameAtNs(double frame) const { return time.FrameAtNs(frame); }
    };
    Take Snapshot() const;
    // The frames recorded from frame `from` on (left and right replaced),
    // and the timeline for them.
    void CopyFrom(std::size_t from, std::vector<float>& left, std::vector<float>& right, Timeline& time) const;

private:
    static void onRead(pa_stream* s, std::size_t n, void* self);
    static void onState(void* self);
    static void onTiming(pa_stream* s, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string error_;
    mutable std::mutex mu_;
    Take take_;
    std::vector<std::pair<double, double>> anchors_;
    bool timingAsked_ = false;
};

// Onsets of clicks in a recording: the first sample of each run whose
// magnitude passes threshold, runs at least minGapFrames apart.
std::vector<std::size_t> FindClicks(const std::vector<float>& samples, float threshold, std::size_t minGapFrames);

}  // namespace qv::testsupport

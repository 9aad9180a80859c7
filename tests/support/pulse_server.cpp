/*
 * Starts a private PulseAudio daemon in a fresh temporary folder and records its null sink's
 * monitor, timing each recorded frame on the steady clock. PulseServer spawns the daemon with its
 * own home and runtime folder, then polls until the socket exists and a probe client connects. Its
 * destructor terminates the daemon (killing it if needed) and deletes the folder. MonitorRecorder
 * runs a threaded mainloop: its constructor blocks under the loop lock until context and stream
 * are ready, woken by onState. onRead appends frames and requests timing reports, onTiming turns
 * each report into an anchor, and Snapshot and CopyFrom hand both to the test thread under mu_.
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv::testsupport {

namespace {

// The tick count of steady_clock since its origin, the scale onTiming and the anchors use as
// nanoseconds.
std::int64_t steadyNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// True once a client can connect to the server at address.
bool answers(const std::string& address) {
    // A one-shot probe with its own non-threaded mainloop, iterated without blocking up to 200
    // times 5 ms apart (about a second) before giving up.
    pa_mainloop* m = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(m), "quorvel-test-probe");
    bool ok = false;
    // NOAUTOSPAWN keeps a failed probe from starting some other daemon.
    if (pa_context_connect(c, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (int i = 0; i < 200; ++i) {
            pa_mainloop_iterate(m, 0, nullptr);
            const auto st = pa_context_get_state(c);
            if (st == PA_CONTEXT_READY) {
                ok = true;
                break;
            }
            // A failed or terminated context ends the wait at once instead of spending the
            // remaining rounds.
            if (!PA_CONTEXT_IS_GOOD(st)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(m);
    return ok;
}

}  // namespace

PulseServer::PulseServer() {
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the real folder name.
    char tmpl[] = "/tmp/quorvel-pulse.XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = tmpl;
    const std::string log = dir_ + "/server.log";
    const std::string sink = "module-null-sink sink_name=quorvel_test rate=44100 format=float32le channels=2";
    // Anonymous auth lets clients connect without a cookie; the socket sits at the path Address()
    // returns.
    const std::string proto = "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1";
    // With --daemonize=no, pid_ is the server itself, so waitpid and kill reach it; the idle time
    // of -1 keeps it running with no clients.
    std::vector<std::string> args = {"pulseaudio",       "-n",
                                     "--daemonize=no",   "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disallow-exit",
                                     "--log-target=stderr", "--log-level=notice",
                                     "-L",               sink,
                                     "-L",               proto};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own home and runtime folder: nothing of a desktop session leaks in.
    std::vector<std::string> envs = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                                     "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdout is opened on server.log first and stderr then duplicated onto it, so the stderr log
    // target lands in the file Log() reads.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        pid_ = -1;
        error_ = "pulseaudio does not start (scripts/install-deps installs it)";
        return;
    }
    // Each 20 ms round first checks for an early exit (reported with the log), then for the socket
    // file and a successful probe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "pulseaudio ended at start: " + Log();
            return;
        }
        if (std::filesystem::exists(dir_ + "/native") && answers(Address())) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a timeout pid_ stays set, so the destructor still stops the process.
    error_ = "pulseaudio does not answer: " + Log();
}

// Empty when the log cannot be opened.
std::string PulseServer::Log() const {
    std::ifstream in(dir_ + "/server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void PulseServer::Kill() {
    // A no-op after a failed start or an earlier Kill, both of which leave pid_ at -1.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PulseServer::~PulseServer() {
    if (pid_ > 0) {
        // SIGTERM first, polled every 10 ms for up to 5 s, then Kill forces and reaps it.
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                Kill();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

// --- MonitorRecorder ---

void MonitorRecorder::onState(void* self) {
    // Wakes the constructor's pa_threaded_mainloop_wait; it serves both context and stream state
    // changes.
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_, 0);
}

MonitorRecorder::MonitorRecorder(const std::string& server, const std::string& source) {
    loop_ = pa_threaded_mainloop_new();
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "quorvel-test-recorder");
    pa_context_set_state_callback(
        ctx_, [](pa_context*, void* self) { onState(self); }, this);
    pa_threaded_mainloop_start(loop_);
    // Everything below runs holding the loop lock; pa_threaded_mainloop_wait releases it while
    // sleeping.
    pa_threaded_mainloop_lock(loop_);
    // Unlocks, so every early return leaves the loop lock released.
    auto fail = [&](const std::string& why) {
        error_ = why + ": " + pa_strerror(pa_context_errno(ctx_));
        pa_threaded_mainloop_unlock(loop_);
    };
    if (pa_context_connect(ctx_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fail("connect");
        return;
    }
    while (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
        fail("connect");
        return;
    }
        pa_threaded_mainloop_wait(loop_);
    }
    // Two float channels make 8 bytes a frame, the divisor onRead and onTiming use.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 44100, 2};
    stream_ = pa_stream_new(ctx_, "monitor", &spec, nullptr);
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { onState(self); }, this);
    pa_stream_set_read_callback(stream_, &MonitorRecorder::onRead, this);
    pa_stream_set_latency_update_callback(stream_, &MonitorRecorder::onTiming, this);
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    // 256 frames of 8 bytes (about 5.8 ms at 44100 Hz) as the requested fragment size, with
    // ADJUST_LATENCY.
    attr.fragsize = 256 * 8;
    const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        fail("record");
        return;
    }
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        fail("record");
        return;
    }
        pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
}

void MonitorRecorder::onTiming(pa_stream* s, void* self) {
    auto* r = static_cast<MonitorRecorder*>(self);
    r->timingAsked_ = false;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    // Reports taken before playback or before any data was written give no anchor.
    if (!ti || !ti->playing || ti->write_index <= 0) return;
    // The report's time is the server's wall clock; moved onto the steady
    // clock by the report's age.
    timeval wall{};
    gettimeofday(&wall, nullptr);
    // E.g. wall clock 10.000500 s and report stamp 10.000200 s give an age of 300000 ns.
    const double ageNs = (double(wall.tv_sec) - double(ti->timestamp.tv_sec)) * 1e9 +
                         (double(wall.tv_usec) - double(ti->timestamp.tv_usec)) * 1e3;
    // E.g. steady 5e9, age 3e5 ns, source 1000 µs and sink 20000 µs give 5e9 − 3e5 − 1e6 + 2e7 =
    // 5018700000 ns.
    const double at = double(steadyNs()) - ageNs - double(ti->source_usec) * 1e3 + double(ti->sink_usec) * 1e3;
    std::lock_guard lk(r->mu_);
    // write_index in bytes / 8 is the frame count; anchors are appended in report order, the
    // ascending order FrameAtNs and CopyFrom search.
    r->anchors_.emplace_back(double(ti->write_index) / 8.0, at);
}

void MonitorRecorder::onRead(pa_stream* s, std::size_t, void* self) {
    auto* r = static_cast<MonitorRecorder*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Drains everything readable: each peek is matched by a drop.
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0) return;
        if (bytes == 0) break;
        std::lock_guard lk(r->mu_);
        Take& k = r->take_;
        const std::size_t frames = bytes / 8;
        const std::size_t before = k.left.size();
        // A null pointer with a nonzero size is a hole; it is filled with zeros so frame indices
        // keep matching write_index.
        if (data) {
            const float* f = static_cast<const float*>(data);
            for (std::size_t i = 0; i < frames; ++i) {
                k.left.push_back(f[2 * i]);
                k.right.push_back(f[2 * i + 1]);
            }
        } else {  // a hole in the stream: silence
            k.left.resize(before + frames, 0.0f);
            k.right.resize(before + frames, 0.0f);
        }
        pa_stream_drop(s);
    }
    // At most one timing request in flight; onTiming clears the flag. When the request cannot be
    // made, the next read tries again.
    if (!r->timingAsked_) {
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) {
            r->timingAsked_ = true;
            pa_operation_unref(op);
        }
    }
}

// Finds the first anchor holding the frame and counts back at about 22675.7 ns a frame. E.g.
// anchor (1000, 5e9) gives frame 900 at 5e9 − 100 × 22675.7 ≈ 4.99773e9. Frames past the last
// anchor are extrapolated forward from it.
double MonitorRecorder::Timeline::FrameAtNs(double frame) const {
    constexpr double kNominal = 1e9 / 44100;
    if (anchors.empty()) return NAN;
    auto it = std::lower_bound(anchors.begin(), anchors.end(), frame,
                               [](const std::pair<double, double>& a, double f) { return a.first < f; });
    if (it == anchors.end()) --it;
    return it->second - (it->first - frame) * kNominal;
}

void MonitorRecorder::Stop() {
    // loop_ is null after the first call, so repeated calls do nothing.
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
        // Callbacks are cleared under the lock before disconnecting, so none runs on a half-torn
        // object.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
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
    // Stopping needs the lock released, hence the unlock first.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

MonitorRecorder::~MonitorRecorder() { Stop(); }

MonitorRecorder::Take MonitorRecorder::Snapshot() const {
    std::lock_guard lk(mu_);
    // take_.time is never filled itself; the anchors come from anchors_.
    Take t = take_;
    t.time.anchors = anchors_;
    return t;
}

void MonitorRecorder::CopyFrom(std::size_t from, std::vector<float>& left, std::vector<float>& right,
                               Timeline& time) const {
    std::lock_guard lk(mu_);
    // A start beyond the recording yields empty vectors.
    from = std::min(from, take_.left.size());
    left.assign(take_.left.begin() + std::ptrdiff_t(from), take_.left.end());
    right.assign(take_.right.begin() + std::ptrdiff_t(from), take_.right.end());
    // Only the reports that can time these frames: a copy of every report
    // on each poll would cost more than the recording.
    auto first = std::lower_bound(anchors_.begin(), anchors_.end(), double(from),
                                  [](const std::pair<double, double>& a, double f) { return a.first < f; });
    // FrameAtNs for any frame from `from` on only picks anchors at or beyond it, so earlier ones
    // are never needed.
    time.anchors.assign(first, anchors_.end());
}

// E.g. threshold 0.5 and gap 100 with loud samples at 10, 11 and 150 give onsets 10 and 150.
std::vector<std::size_t> FindClicks(const std::vector<float>& samples, float threshold, std::size_t minGapFrames) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < threshold) continue;
        if (!out.empty() && i - out.back() < minGapFrames) continue;
        out.push_back(i);
    }
    return out;
}

}  // namespace qv::testsupport

/*
 * Builds the ffmpeg command for a local video, finds the program on PATH and starts it with
 * posix_spawn so that it writes raw RGBA frames into a pipe. A PipePlayer owns the pipe's read end
 * and a reader thread. The reader (readLoop) fills the back buffer with readFrame, swaps it into
 * cur_ under mu_, then waits one frame period through the FramePacer before reading the next.
 * Callers copy cur_ under the same mutex. Pausing, fast-forward targets and closing all pass
 * through mu_ and cv_, and the eventfd wake_ breaks a blocking poll so that Close can kill and
 * reap the child and join the reader.
 */
#include "video/pipe_player.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace qv::video {

namespace fs = std::filesystem;

// Rounds to thousandths by adding 0.5 before truncating: 1.23456 gives n = 1235, formatted
// "1.235"; 30 gives "30.000", whose zeros and then point are stripped to "30".
std::string trimZeros(double x) {
    auto n = std::int64_t(x * 1000 + 0.5);
    std::string s = fmt::format("{}.{:03}", n / 1000, n % 1000);
    while (s.back() == '0') s.pop_back();
    // The point can only be last once every trailing zero is gone, and the integer digits before
    // it always remain.
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string FilterText(int w, int h, double fps) {
    std::string W = std::to_string(w), H = std::to_string(h);
    // Example: 640, 360, 29.97 gives
    // scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,fps=29.97;
    // the pad offsets centre the shrunken picture.
    return "scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease," + "pad=" + W + ":" + H +
           ":(ow-iw)/2:(oh-ih)/2,fps=" + trimZeros(fps);
}

std::vector<std::string> FfmpegArgs(const fs::path& absolutePath, int w, int h, double fps, double startSec) {
    std::vector<std::string> a{"-loglevel", "error"};
    // -ss is placed before -i, so it acts as an input option and ffmpeg seeks the input rather
    // than decoding from the start.
    if (startSec > 0) {
        a.push_back("-ss");
        a.push_back(trimZeros(startSec));
    }
    // Only plain local files: the "file:" prefix keeps a name from being read
    // as another protocol, and the whitelist covers whatever the demuxer
    // would open on its own (playlists, concat lists).
    for (const char* s : {"-protocol_whitelist", "file", "-i"}) a.emplace_back(s);
    a.push_back("file:" + absolutePath.string());
    for (const char* s : {"-an", "-vf"}) a.emplace_back(s);
    a.push_back(FilterText(w, h, fps));
    // Raw RGBA to standard output ("-") yields exactly w*h*4 bytes per frame with no header, which
    // is what readFrame counts on.
    for (const char* s : {"-pix_fmt", "rgba", "-f", "rawvideo", "-"}) a.emplace_back(s);
    return a;
}

namespace {

bool isExecutableFile(const std::string& p) {
    struct stat st{};
    // A candidate counts only when stat succeeds, it is a regular file (not a folder) and this
    // process may execute it.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string LookPath(std::string_view name, std::string_view pathList) {
    if (name.find('/') != std::string_view::npos)
        return isExecutableFile(std::string(name)) ? std::string(name) : std::string();
    if (pathList.empty()) return {};
    std::size_t pos = 0;
    while (true) {
        std::size_t end = pathList.find(':', pos);
        std::string_view dir = pathList.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // For "/usr/bin::/bin" the middle empty entry becomes ".", so "./ffmpeg" is tried second.
        std::string cand = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
        if (isExecutableFile(cand)) return cand;
        // The last entry has no colon after it, so its failure ends the search.
        if (end == std::string_view::npos) return {};
        pos = end + 1;
    }
}

namespace {

class SteadyPacer final : public FramePacer {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, TimePoint due,
                   const std::function<bool()>& closed) const override {
        // wait_until returns at due or once closed() is true after a notify, re-checking the
        // predicate on spurious wakeups.
        cv.wait_until(lk, due, closed);
    }
};

}  // namespace

const FramePacer& SteadyFramePacer() {
    // A function-local static, built once on first use, so every player may keep a reference to it
    // for the program's life.
    static const SteadyPacer pacer;
    return pacer;
}

namespace {

// Starts prog with args, its standard output on outFd, its standard input
// from /dev/null (so it never reads the terminal) and its standard error
// inherited. Signals start at their defaults and unblocked.
Result<pid_t> spawn(const std::string& prog, const std::vector<std::string>& args, int outFd) {
    // posix_spawn wants a null-terminated char* array; the strings stay owned by prog and args,
    // which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // Applied in the child before exec: stdin opened on /dev/null, then the pipe's write end
    // duplicated onto descriptor 1, which dup2 leaves without close-on-exec so it survives exec.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and every signal reset to default, so signals blocked or ignored in this
    // process do not carry over to ffmpeg.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, so rc itself is turned into
    // text.
    if (rc != 0) return Fail("start {}: {}", prog, ErrnoText(rc));
    return pid;
}

}  // namespace

Result<std::unique_ptr<PipePlayer>> PipePlayer::Open(const fs::path& file, int w, int h, double fps,
                                                     double startSec, const FramePacer& pacer) {
    if (fps <= 0) fps = 30;
    if (w <= 0 || h <= 0) return Fail("invalid w/h");
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    if (ec) return Fail("video path {}: {}", file.string(), ec.message());
    std::vector<std::string> args = FfmpegArgs(abs, w, h, fps, startSec);

    const char* pathEnv = std::getenv("PATH");
    // Without PATH the search falls back to /usr/bin and /bin.
    std::string prog = LookPath("ffmpeg", pathEnv ? pathEnv : "/usr/bin:/bin");
    std::fprintf(stderr, "[ffmpeg] %s\n", prog.empty() ? "ffmpeg" : prog.c_str());
    if (prog.empty()) return Fail("exec: \"ffmpeg\": executable file not found in $PATH");

    int fds[2];
    // O_CLOEXEC keeps both ends out of other processes started meanwhile; the child still gets the
    // write end through the dup2 action.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("stdout pipe: {}", ErrnoText(errno));
    // Fewer, larger reads for big frames; the default size is fine too.
    (void)::fcntl(fds[0], F_SETPIPE_SZ, int(std::min<std::size_t>(std::size_t(w) * std::size_t(h) * 4, 1 << 20)));
    auto pid = spawn(prog, args, fds[1]);
    ::close(fds[1]);  // the child has its own copy; EOF comes when it exits
    if (!pid) {
        ::close(fds[0]);
        return Fail(pid.error());
    }
    // The constructor is private, so new is used directly rather than make_unique.
    std::unique_ptr<PipePlayer> p(new PipePlayer(fds[0], w, h, fps, *pid, pacer));
    // The reader starts only once the object is fully built, since its thread runs on this.
    p->start();
    return p;
}

Result<std::unique_ptr<PipePlayer>> PipePlayer::FromStream(int fd, int w, int h, double fps,
                                                           const FramePacer& pacer) {
    if (fps <= 0) fps = 30;
    if (w <= 0 || h <= 0) {
        ::close(fd);
        return Fail("invalid w/h");
    }
    std::unique_ptr<PipePlayer> p(new PipePlayer(fd, w, h, fps, -1, pacer));
    p->start();
    return p;
}

PipePlayer::PipePlayer(int fd, int w, int h, double fps, pid_t pid, const FramePacer& pacer)
    : w_(w), h_(h), fps_(fps), frameSize_(std::size_t(w) * std::size_t(h) * 4), pacer_(pacer), fd_(fd), pid_(pid) {
    bufA_.resize(frameSize_);
    bufB_.resize(frameSize_);
    // If eventfd fails, wake_ stays -1 and waitReadable polls the stream alone.
    wake_ = ::eventfd(0, EFD_CLOEXEC);
}

void PipePlayer::start() { reader_ = std::thread([this] { readLoop(); }); }

PipePlayer::~PipePlayer() { Close(); }

std::optional<std::vector<std::uint8_t>> PipePlayer::CurrentFrame() const {
    std::lock_guard lk(mu_);
    if (!imgOK_) return std::nullopt;
    // The copy is made under mu_, so the reader cannot swap cur_ partway through it.
    return *cur_;
}

bool PipePlayer::CopyFrameIfNew(std::uint64_t& seen, std::vector<std::uint8_t>& out) const {
    std::lock_guard lk(mu_);
    // frameSeq_ rises with each swap, so a caller starting with seen = 0 gets the first frame (seq
    // 1) and afterwards only later ones.
    if (!imgOK_ || frameSeq_ == seen) return false;
    out.assign(cur_->begin(), cur_->end());
    seen = frameSeq_;
    return true;
}

void PipePlayer::SetPaused(bool paused) {
    {
        std::lock_guard lk(mu_);
        paused_ = paused;
    }
    // Notifies after unlocking so the reader's pause wait in readLoop can take mu_ at once.
    cv_.notify_all();
}

void PipePlayer::FastForwardTo(std::int64_t target) {
    std::lock_guard lk(mu_);
    // Keeping the maximum makes targets one-way: FastForwardTo(50) then FastForwardTo(40) leaves
    // 50.
    dropUntil_ = std::max(dropUntil_, target);
}

std::int64_t PipePlayer::FrameIndex() const {
    std::lock_guard lk(mu_);
    return frameIdx_;
}

std::int64_t PipePlayer::ShownIndex() const {
    std::lock_guard lk(mu_);
    return shownIdx_;
}

std::int64_t PipePlayer::DroppedFrames() const {
    std::lock_guard lk(mu_);
    return dropped_;
}

bool PipePlayer::Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
}

std::optional<Error> PipePlayer::Err() const {
    std::lock_guard lk(mu_);
    return err_;
}

pid_t PipePlayer::Pid() const {
    std::lock_guard lk(mu_);
    return pid_;
}

void PipePlayer::Close() {
    // closed_ is set first, then cv_ wakes condition waits and the eventfd wakes a poll. The child
    // is killed and reaped before the join so the reader is not left waiting on it. wake_ is
    // closed last because the reader may still be polling it.
    std::lock_guard cl(closeMu_);
    {
        std::lock_guard lk(mu_);
        closed_ = true;
    }
    cv_.notify_all();
    if (wake_ >= 0) {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    reapChild();
    if (reader_.joinable()) reader_.join();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
}

void PipePlayer::reapChild() {
    pid_t pid;
    {
        std::lock_guard lk(mu_);
        pid = pid_;
        pid_ = -1;
    }
    // FromStream players start with pid_ -1 and return here at once, as does the second of Close
    // and the reader to arrive.
    if (pid <= 0) return;
    // Not yet waited for, so the id is still ours even if it has exited.
    ::kill(pid, SIGKILL);
    int status = 0;
    // Retried only when a signal interrupts the wait; any other failure ends it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool PipePlayer::waitReadable() {
    // The eventfd is never read back, so once written it stays readable and every later poll
    // returns false at once.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
        // A timeout of -1 blocks without limit; when wake_ is -1 only the stream is polled.
        int n = ::poll(p, wake_ >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // let the read report it
        // A wake takes priority over data even when both are ready.
        if (p[1].revents) return false;
        // POLLHUP or POLLERR on the stream also land here, so the following read reports EOF or
        // the error.
        return true;
    }
}

Result<> PipePlayer::readFrame(std::uint8_t* dst) {
    std::size_t got = 0;
    // A pipe read may return fewer bytes than asked, so a 921600-byte frame can arrive in many
    // pieces.
    while (got < frameSize_) {
        if (!waitReadable()) return Fail("closed");
        ssize_t n = ::read(fd_, dst + got, frameSize_ - got);
        if (n > 0) {
            got += std::size_t(n);
            continue;
        }
        // EOF with nothing read is the normal end between frames; mid-frame it marks a cut-off
        // frame.
        if (n == 0) return Fail(Error(got == 0 ? "EOF" : "unexpected EOF"));
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail("read video stream: {}", ErrnoText(errno));
    }
    return {};
}

void PipePlayer::readLoop() {
    // At 30 fps the period is about 33.3 ms, converted to the clock's Duration.
    const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / fps_));
    bool running = true;
    while (running) {
        {
            // Paused: read nothing, so ffmpeg waits on the full pipe and the
            // picture continues from here.
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return closed_ || !paused_; });
            if (closed_) break;
        }
        // t0 is taken before reading, so the time spent reading counts as part of the frame
        // period.
        const TimePoint t0 = pacer_.Now();
        // The catch-up target as it stood when this frame's reading began:
        // a decoder slower than the song would otherwise chase a target that
        // rises every frame and never show a picture again.
        std::int64_t target = -1;
        while (true) {
            {
                std::lock_guard lk(mu_);
                if (closed_) {
                    running = false;
                    break;
                }
            }
            // back_ belongs to this thread between swaps.
            auto r = readFrame(back_->data());
            std::lock_guard lk(mu_);
            if (!r) {
                // An error that arrives after closing is not recorded, since it comes from the
                // shutdown itself.
                if (!closed_) err_ = r.error();
                closed_ = true;
                running = false;
                break;
            }
            ++frameIdx_;
            if (target < 0) target = dropUntil_;
            // Example: with dropUntil_ 100 and frameIdx_ at 90, frames 91 to 99 are counted as
            // dropped and frame 100 is shown.
            if (frameIdx_ < target) {  // catching up: no pacing
                ++dropped_;
                continue;
            }
            // Only pointers swap: the new frame becomes cur_ and the previously shown buffer
            // becomes the next back_.
            std::swap(cur_, back_);
            shownIdx_ = frameIdx_;
            imgOK_ = true;
            ++frameSeq_;
            break;
        }
        if (!running) break;
        std::unique_lock lk(mu_);
        // The deadline counts from t0, so after a catch-up run the next frame still comes one
        // period after that run began.
        pacer_.WaitUntil(lk, cv_, t0 + period, [&] { return closed_; });
        if (closed_) break;
    }
    ::close(fd_);
    // The reader owns fd_ and closes it itself after its last read.
    fd_ = -1;
    // The stream is over: the process has nothing more to give.
    reapChild();
}

}  // namespace qv::video

#pragma once
// PipePlayer: a video decoded by an external ffmpeg process into raw RGBA
// frames on its standard output, read by a background thread into a double
// buffer at the asked frame rate.
//
// ffmpeg scales the video to fit inside W x H (aspect kept), pads it with
// black to exactly W x H and re-times it to the asked rate, so every frame
// arrives ready to draw at the screen's size. The process is started from
// an argument vector (never through a shell) with its standard error
// inherited; the input is always a local file ("file:" plus an absolute
// path, only the file protocol allowed), so a name can never make ffmpeg
// open the network or another resource.
//
// While paused the reader stops reading: the pipe fills, ffmpeg waits, and
// the picture continues from where it stopped on resume. FastForwardTo
// drops frames without pacing until the stream reaches a frame index, which
// is how a video that fell behind catches up.
//
// Close (and the destructor) kill the process, reap it and join the reader,
// so nothing is left running or unreaped. A stream that ends by itself is
// reaped by the reader; its last frame stays available.
//
// The reader keeps time by a FramePacer: the steady clock, unless the owner
// hands in another (a test that moves time by hand).
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace qv::video {

// The reader's time: a frame's reading begins at Now(), and the next frame
// is read once WaitUntil has passed that moment plus one frame period.
class FramePacer {
public:
    virtual ~FramePacer() = default;
    virtual TimePoint Now() const = 0;
    // Waits on cv, whose mutex lk holds, until due or until closed() holds
    // (cv is notified when the player closes).
    virtual void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, TimePoint due,
                           const std::function<bool()>& closed) const = 0;
};

// The steady clock's pacer, every player's unless it is given another.
const FramePacer& SteadyFramePacer();

// x rounded half up to three decimals, trailing zeros and point dropped:
// 30 -> "30", 0.5 -> "0.5", 2.25 -> "2.25", 1.23456 -> "1.235". For
// positive values.
std::string trimZeros(double x);

// The -vf text: fit inside w x h keeping the aspect ratio, pad to w x h
// centred, resample to fps frames per second.
std::string FilterText(int w, int h, double fps);

// ffmpeg's arguments (without the program name) for decoding the local file
// at absolutePath from startSec seconds on (no -ss when 0 or less).
std::vector<std::string> FfmpegArgs(const std::filesystem::path& absolutePath, int w, int h, double fps,
                                    double startSec);

// The program name looked up in pathList (a PATH value: folders separated by
// ':', an empty entry meaning the current folder) as execvp would; a name
// with a '/' is taken as is. Empty when nothing executable is found.
std::string LookPath(std::string_view name, std::string_view pathList);

class PipePlayer {
public:
    // Starts ffmpeg on the local file and the reader. fps 0 or less means
    // 30; a width or height of 0 or less fails with "invalid w/h" and starts
    // nothing. Prints "[ffmpeg] <program path>" on standard error. The pacer
    // must outlive the player.
    static Result<std::unique_ptr<PipePlayer>> Open(const std::filesystem::path& file, int w, int h, double fps,
                                                    double startSec, const FramePacer& pacer = SteadyFramePacer());
    // A player over an already open stream of raw frames and no process
    // (takes ownership of fd). For tests of the reader.
    static Result<std::unique_ptr<PipePlayer>> FromStream(int fd, int w, int h, double fps,
                                                          const FramePacer& pacer = SteadyFramePacer());

    ~PipePlayer();
    PipePlayer(const PipePlayer&) = delete;
    PipePlayer& operator=(const PipePlayer&) = delete;

    int W() const { return w_; }
    int H() const { return h_; }
    double FPS() const { return fps_; }
    std::size_t FrameSize() const { return frameSize_; }

    // A copy of the frame to show, or nothing before the first frame.
    std::optional<std::vector<std::uint8_t>> CurrentFrame() const;
    // Copies the frame to show into out (reusing its storage) when it is
    // another frame than the one marked by seen, and marks it. False when
    // there is no frame yet or it has not changed.
    bool CopyFrameIfNew(std::uint64_t& seen, std::vector<std::uint8_t>& out) const;

    // Paused: no frames are read until resumed.
    void SetPaused(bool paused);
    // Frames are dropped without pacing until frame index target has been
    // read. Never lowers an earlier target.
    void FastForwardTo(std::int64_t target);
    // How many frames have been read from the stream (the first is 1).
    std::int64_t FrameIndex() const;
    // The index of the frame to show (0 before the first).
    std::int64_t ShownIndex() const;
    // How many frames were dropped to catch up.
    std::int64_t DroppedFrames() const;
    // The stream is over (closed, ended or failed).
    bool Closed() const;
    // The read error that ended the stream ("EOF" at its normal end).
    std::optional<Error> Err() const;
    // The ffmpeg process id while it runs and has not been reaped; -1 otherwise.
    pid_t Pid() const;

    // Marks the player closed, kills and reaps the process and joins the
    // reader. A second call does nothing.
    void Close();

private:
    PipePlayer(int fd, int w, int h, double fps, pid_t pid, const FramePacer& pacer);
    void start();
    void readLoop();
    // Kills and reaps the child once, whoever gets here first.
    void reapChild();
    // Waits until fd has data, the stream hangs up or the player is woken.
    // False when woken for closing.
    bool waitReadable();
    Result<> readFrame(std::uint8_t* dst);

    const int w_, h_;
    const double fps_;
    const std::size_t frameSize_;
    const FramePacer& pacer_;
    int fd_ = -1;    // read end of the pipe, owned by the reader
    int wake_ = -1;  // eventfd that interrupts a read wait

    mutable std::mutex mu_;
    std::condition_variable cv_;
    pid_t pid_ = -1;
    std::vector<std::uint8_t> bufA_, bufB_;
    std::vector<std::uint8_t>* cur_ = &bufA_;
    std::vector<std::uint8_t>* back_ = &bufB_;
    bool imgOK_ = false;
    bool paused_ = false;
    bool closed_ = false;
    std::optional<Error> err_;
    std::int64_t frameIdx_ = 0;
    std::int64_t shownIdx_ = 0;
    std::int64_t dropUntil_ = 0;
    std::int64_t dropped_ = 0;
    std::uint64_t frameSeq_ = 0;  // changes whenever cur_ gets a new frame

    std::mutex closeMu_;  // serialises Close
    std::thread reader_;
};

}  // namespace qv::video

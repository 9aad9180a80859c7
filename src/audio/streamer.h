#pragma once
// The audio stream toolkit: everything that produces sound is a Streamer
// pulled in blocks of stereo frames. Chains are built from small pieces
// (decoder -> resampler -> tracker -> pause control -> mixer -> volume) and
// pulled by the device thread, so Stream must not block on locks or allocate
// once a chain is running.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"

namespace qv::audio {

// One stereo frame: left, right, nominally in -1..1.
using Frame = std::array<double, 2>;

struct StreamResult {
    std::size_t n = 0;  // frames written at the start of the buffer
    bool more = false;  // false: this streamer will produce nothing more
};

// A source of frames. Stream writes up to out.size() frames and says whether
// more may follow; n may be below out.size() with more == true (a short read),
// and a final call may return n > 0 with more == false. Once a streamer has
// returned more == false it keeps doing so.
class Streamer {
public:
    virtual ~Streamer() = default;
    virtual StreamResult Stream(std::span<Frame> out) = 0;
    // The sticky error that ended the stream, or null.
    virtual const Error* Err() const { return nullptr; }
};

using StreamerPtr = std::shared_ptr<Streamer>;

// Sample rate, channel count and bytes per sample of decoded audio.
struct Format {
    int sampleRate = 44100;
    int numChannels = 2;
    int precision = 2;
};

// Gain of Base^Volume on every frame; Silent forces 0. Base 2 with Volume
// log2(g) is a linear gain g; the engine's master uses Base 1.05.
class VolumeEffect final : public Streamer {
public:
    VolumeEffect(StreamerPtr s, double base, double volume, bool silent = false)
        : streamer(std::move(s)), base(base), volume(volume), silent(silent) {}
    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return streamer ? streamer->Err() : nullptr; }
    double Gain() const;

    // Changed from other threads only under the backend lock.
    StreamerPtr streamer;
    double base;
    double volume;
    bool silent;
};

// Play/pause switch. Paused: silence, and the wrapped streamer is not pulled
// (so a position tracker behind it stands still). A missing streamer ends it.
class PauseControl final : public Streamer {
public:
    explicit PauseControl(StreamerPtr s, bool paused = false) : streamer(std::move(s)), paused(paused) {}
    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return streamer ? streamer->Err() : nullptr; }

    // Changed from other threads only under the backend lock.
    StreamerPtr streamer;
    bool paused;
};

// Plays its streamers one after another; ends after the last one ends.
// Finished parts are kept (not freed) so the device thread frees nothing.
class Sequence final : public Streamer {
public:
    explicit Sequence(std::vector<StreamerPtr> parts) : parts_(std::move(parts)) {}
    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override;

private:
    std::vector<StreamerPtr> parts_;
    std::size_t current_ = 0;
};

// Produces no frames: the first time it is pulled it runs fn, then it ends.
// Inside a Sequence this is a step taken when the part before it has ended.
// fn runs on the pulling (device) thread with the backend lock held: keep it
// short and hand real work elsewhere.
class CallbackStreamer final : public Streamer {
public:
    explicit CallbackStreamer(std::function<void()> fn) : fn_(std::move(fn)) {}
    StreamResult Stream(std::span<Frame> out) override;

private:
    std::function<void()> fn_;
    bool done_ = false;
};

// Silence for a fixed number of frames (or forever with a negative count).
class Silence final : public Streamer {
public:
    explicit Silence(long long frames) : left_(frames) {}
    StreamResult Stream(std::span<Frame> out) override;

private:
    long long left_;
};

// Reads src to its end (at most maxFrames frames) and returns the frames.
// Used for loading samples whole and by tests.
std::vector<Frame> ReadAll(Streamer& src, std::size_t maxFrames = SIZE_MAX);

}  // namespace qv::audio

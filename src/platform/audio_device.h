#pragma once
// SDL's default playback device, opened for 32-bit float stereo. The one
// place that talks to SDL about sound; the audio module builds its device
// backend on it.
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace qv::platform {

class AudioDevice {
public:
    // Called on SDL's audio thread with an interleaved left/right buffer of
    // `frames` frames to fill completely.
    using Callback = std::function<void(float* out, int frames)>;

    // Opens and starts the default device at sampleRate with a period of
    // `frames` frames. The callback receives exactly that format; SDL
    // converts when the hardware differs.
    static Result<std::unique_ptr<AudioDevice>> Open(int sampleRate, int frames, Callback cb);

    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // SDL's own device lock (the callback does not run while it is held).
    void Lock();
    void Unlock();
    // Stops the device and waits for a running callback to return. Do not
    // call it while holding a lock the callback takes.
    void Close();

    int Frames() const { return frames_; }
    int SampleRate() const { return rate_; }
    // The SDL driver in use ("pulseaudio", "alsa", "dummy", ...).
    const std::string& Driver() const { return driver_; }

private:
    AudioDevice() = default;
    static void trampoline(void* user, unsigned char* stream, int len);

    unsigned id_ = 0;
    int frames_ = 0;
    int rate_ = 0;
    std::string driver_;
    Callback cb_;
};

}  // namespace qv::platform

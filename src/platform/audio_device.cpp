/*
 * Wraps an SDL playback device. Open initialises the audio subsystem, opens the default device
 * with the static trampoline as its callback and the object as user data, then unpauses it. Close
 * closes the device and quits the subsystem once, balancing Open's initialisation. The user's
 * callback runs on SDL's audio thread and is reached only through the trampoline.
 */
#include "platform/audio_device.h"

#include <cstring>

#include <SDL.h>

namespace qv::platform {

Result<std::unique_ptr<AudioDevice>> AudioDevice::Open(int sampleRate, int frames, Callback cb) {
    if (!cb) return Fail("audio device: no callback");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail("audio device: {}", SDL_GetError());

    // A heap object keeps the address given to SDL as userdata fixed while the unique_ptr is moved
    // to the caller.
    std::unique_ptr<AudioDevice> dev(new AudioDevice());
    dev->cb_ = std::move(cb);

    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = &AudioDevice::trampoline;
    want.userdata = dev.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts and re-blocks, so the callback always
    // sees float stereo at our rate in blocks of our period.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        // The message is copied before quitting the subsystem, because SDL_GetError returns a
        // buffer that later SDL calls may overwrite.
        std::string err = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Fail("audio device: {}", err);
    }
    dev->id_ = id;
    // Read from the obtained spec; with no changes allowed, it matches what was asked for.
    dev->frames_ = have.samples;
    dev->rate_ = have.freq;
    if (const char* d = SDL_GetCurrentAudioDriver()) dev->driver_ = d;
    SDL_PauseAudioDevice(id, 0);
    return dev;
}

AudioDevice::~AudioDevice() { Close(); }

void AudioDevice::trampoline(void* user, unsigned char* stream, int len) {
    auto* dev = static_cast<AudioDevice*>(user);
    // Each frame is two 4-byte floats, so for example len 4096 bytes gives 512 frames.
    const int frames = len / static_cast<int>(2 * sizeof(float));
    if (frames <= 0) return;
    dev->cb_(reinterpret_cast<float*>(stream), frames);
    // An odd tail (never expected) stays silent rather than stale.
    const int used = frames * static_cast<int>(2 * sizeof(float));
    if (used < len) std::memset(stream + used, 0, static_cast<std::size_t>(len - used));
}

void AudioDevice::Lock() {
    if (id_) SDL_LockAudioDevice(id_);
}

void AudioDevice::Unlock() {
    if (id_) SDL_UnlockAudioDevice(id_);
}

void AudioDevice::Close() {
    if (!id_) return;
    SDL_CloseAudioDevice(id_);
    // Zeroing id_ turns a second Close, the destructor's Close, Lock and Unlock into no-ops.
    id_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace qv::platform

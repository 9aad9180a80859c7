#pragma once
// How sound data enters the engine: songs opened as decoded streams, the
// built-in gameplay samples and interface sounds loaded whole into memory
// and played from there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/buffer.h"
#include "audio/decoder.h"
#include "core/error.h"

namespace qv::audio {

// The lower-cased extension of a file name, from its last "." (".mp3"); the
// search stops at "/" or "\", so a dot in a folder name does not count.
std::string AudioExtension(std::string_view name);

struct BeepStream {
    std::shared_ptr<Decoder> stream;  // the caller owns it and closes it
    Format format;                    // at the file's own sample rate
};

// Opens a song or music file (.mp3, .ogg, .wav) as a seekable, closable
// stream at its own rate. The file is read into memory here (the device
// thread then never touches the disk), so call it off the game thread for
// songs. MP3 streams start where the music does: the decoder removes the
// encoder's padding when the file records it, else the usual 1105 frames
// are dropped (mp3_lead.h). Other extensions give "unsupported audio
// format: <ext>".
Result<BeepStream> LoadBeepStream(const std::string& path);

// Reads a built-in interface sound by its name below the embedded "audio"
// folder ("ui_info.mp3", "hitsounds/normal-hitnormal.wav").
using UIAudioReader = std::function<Result<std::vector<std::uint8_t>>(std::string_view name)>;

// The five gameplay samples; any may be null when its file did not load.
struct Hitsounds {
    BufferPtr hitNormal;
    BufferPtr hitWhistle;
    BufferPtr hitClap;
    BufferPtr hitFinish;
    BufferPtr comboBreakAudio;
};

// Reads "hitsounds/<name>" for normal-hitnormal.wav, normal-hitwhistle.wav,
// normal-hitclap.wav, normal-hitfinish.wav and combobreak.wav, decodes each
// as WAV into memory (converted to 44100 Hz, 16-bit when at another rate).
// Failures are logged and leave that sample null.
Hitsounds LoadHitsounds(const UIAudioReader& read);

// Decodes a whole sound into a buffer: kept at its own format when it is at
// 44100 Hz, else converted to 44100 Hz at 16-bit precision. MP3 data starts
// where the music does, as in LoadBeepStream.
Result<BufferPtr> DecodeToBuffer(std::vector<std::uint8_t> bytes, Codec codec, std::string name);

// Plays the whole buffer once through the current engine's mixer, with a
// linear gain when volume is given (0 is silence). Null buffer or no engine:
// nothing happens.
void PlayBuffer(const BufferPtr& buffer, std::optional<double> volume = std::nullopt);

// Where PlayEffect reads interface sounds from (the embedded assets).
void SetEffectReader(UIAudioReader read);

// Plays an interface sound by file name ("ui_info.mp3"), decoding it on
// first use and from the process-wide cache after. Never reports errors.
void PlayEffect(std::string_view name);

// Forgets every cached effect and the reader (tests).
void ResetEffectCache();

}  // namespace qv::audio

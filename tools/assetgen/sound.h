#pragma once
// The generated sounds. Each function returns a finished file.
#include <string>
#include <vector>

namespace qv::assetgen {

// Toast sounds, MP3: kind is "info", "success" or "alert" (warn and error
// share the alert sound).
std::string MakeToastSound(const std::string& kind);
// Hitsounds, 16-bit stereo WAV at 44100 Hz: "normal-hitnormal",
// "normal-hitwhistle", "normal-hitclap", "normal-hitfinish", "combobreak".
std::string MakeHitsound(const std::string& name);

// Stereo 44100 Hz samples (-1..1) as a 128 kbit/s MP3 whose Info frame
// records the encoder delay, so decoders start on the first sample.
std::string EncodeMP3(const std::vector<float>& left, const std::vector<float>& right);

}  // namespace qv::assetgen

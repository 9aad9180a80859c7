#pragma once
// The generated sounds. Each function returns a finished file.
#include <string>

namespace qv::assetgen {

// Toast sounds, MP3: kind is "info", "success" or "alert" (warn and error
// share the alert sound).
std::string MakeToastSound(const std::string& kind);
// Hitsounds, 16-bit stereo WAV at 44100 Hz: "normal-hitnormal",
// "normal-hitwhistle", "normal-hitclap", "normal-hitfinish", "combobreak".
std::string MakeHitsound(const std::string& name);

}  // namespace qv::assetgen

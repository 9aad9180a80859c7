#pragma once
// Reads a song the way the game plays it and measures what comes out
// (quorvel-tool audio).
#include <cstdint>
#include <string>

#include "core/error.h"

namespace qv::audio {

struct SongReport {
    int rate = 0;              // the file's sample rate
    int channels = 0;          // the file's channel count
    std::int64_t frames = 0;   // length the decoder reports, in the file's frames
    double seconds = 0;        // frames / rate
    std::int64_t frames44100 = 0;  // frames produced after the MP3 skip and conversion
    double peak = 0;           // of the converted stream, 0..1
    double rms = 0;            // of the converted stream, 0..1
};

// LoadBeepStream, then conversion to 44100 Hz at song quality, read to the
// end. Open, format and decode errors are returned.
Result<SongReport> AnalyseSong(const std::string& path);

}  // namespace qv::audio

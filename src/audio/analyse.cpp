/*
 * Measures a song by decoding it the way the game does and reading the converted 44100 Hz stream
 * to its end, keeping the largest absolute sample and the sum of squares.
 */
#include "audio/analyse.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/engine.h"
#include "audio/resampler.h"
#include "audio/sfx.h"

namespace qv::audio {

Result<SongReport> AnalyseSong(const std::string& path) {
    auto loaded = LoadBeepStream(path);
    if (!loaded) return Fail(loaded.error());
    std::shared_ptr<Decoder> dec = loaded->stream;
    const Format fmt = loaded->format;
    auto conv = Resample(dec, kQualitySong, fmt.sampleRate, kEngineRate);
    if (!conv) return Fail(conv.error());

    SongReport rep;
    rep.rate = fmt.sampleRate;
    rep.channels = dec->channels();
    rep.frames = dec->Len();
    // A zero rate would divide by zero, so the length is reported as 0 seconds.
    rep.seconds = fmt.sampleRate > 0 ? double(rep.frames) / fmt.sampleRate : 0.0;

    std::array<Frame, 4096> block;
    double sumSq = 0;
    int idle = 0;
    for (;;) {
        StreamResult r = (*conv)->Stream(block);
        for (std::size_t i = 0; i < r.n; ++i) {
            for (double v : block[i]) {
                rep.peak = std::max(rep.peak, std::abs(v));
                sumSq += v * v;
            }
        }
        rep.frames44100 += static_cast<std::int64_t>(r.n);
        if (!r.more) break;
        // More than 64 reads in a row that return nothing but claim more end the loop instead of
        // spinning.
        idle = r.n == 0 ? idle + 1 : 0;
        if (idle > 64) break;
    }
    if (const Error* e = (*conv)->Err()) return Fail(*e);
    dec->Close();
    // Each frame holds two samples, hence 2 x frames in the mean of squares.
    if (rep.frames44100 > 0) rep.rms = std::sqrt(sumSq / (2.0 * double(rep.frames44100)));
    // Full scale is 1; conversion can overshoot a little and the device clips.
    rep.peak = std::min(rep.peak, 1.0);
    rep.rms = std::min(rep.rms, 1.0);
    return rep;
}

}  // namespace qv::audio

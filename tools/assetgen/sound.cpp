/*
 * Synthesizes the game's toast sounds and hitsounds at 44100 Hz and encodes them, the toasts as
 * MP3 through LAME and the hitsounds as 16-bit stereo WAV. Waves are plain float vectors. Small
 * helpers build them (silence, seeded noise, biquad filters, envelopes, struck and reed tones),
 * and mixInto and times combine them. Each recipe ends in normalize, which sets its peak. The two
 * public entry points choose a recipe by name and build one channel. They derive the other channel
 * as a copy, a delayed copy or a render with a second noise seed, then pass both to an encoder
 * that reads the same number of samples from each.
 */
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <lame/lame.h>

namespace qv::assetgen {
namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

using Wave = std::vector<float>;

// The length is truncated to whole samples, so 0.45 s gives 19845 samples. Every helper derives
// its buffer size this way, which keeps waves of equal duration equal in length.
Wave silence(double seconds) { return Wave(size_t(seconds * kRate), 0.f); }

// RBJ biquad, direct form I.
struct Biquad {
    // The coefficients are already divided by a0, so the difference equation in operator() has no
    // a0 term.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The last two inputs and outputs. Each Biquad starts from zero state, so every filter() call
    // begins fresh.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Any type other than "lp" or "hp" gives the band pass. For example, freq 2400 with q 0.6
    // gives w ≈ 0.342 rad and alpha = sin(w)/1.2 ≈ 0.279.
    static Biquad make(const char* type, double freq, double q) {
        double w = 2 * kPi * freq / kRate, cw = std::cos(w), sw = std::sin(w), alpha = sw / (2 * q);
        double b0, b1, b2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
        std::string t(type);
        if (t == "lp") {
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
        } else if (t == "hp") {
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
        } else {  // band pass, 0 dB peak
            b0 = alpha, b1 = 0, b2 = -alpha;
        }
        Biquad f;
        f.b0 = b0 / a0, f.b1 = b1 / a0, f.b2 = b2 / a0, f.a1 = a1 / a0, f.a2 = a2 / a0;
        return f;
    }
    // The state is shifted only after y is computed, because y needs the previous x1, x2, y1 and
    // y2.
    float operator()(float x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return float(y);
    }
};

// Takes the wave by value and filters the copy in place.
Wave filter(Wave w, const char* type, double freq, double q = 0.707) {
    Biquad f = Biquad::make(type, freq, q);
    for (auto& s : w) s = f(s);
    return w;
}

struct Noise {
    uint32_t s;
    // A zero seed is replaced by 1, because a xorshift state of zero stays zero forever.
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    float operator()() {
        // One 13/17/5 xorshift step over the 32-bit state.
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        // Maps the state 0..2^32-1 onto -1 to just under 1. The value 2^31 lands on 0.
        return float(s) / 2147483648.f - 1.f;
    }
};

Wave noise(double seconds, uint32_t seed) {
    Wave w = silence(seconds);
    Noise n(seed);
    for (auto& s : w) s = n();
    return w;
}

// The offset is truncated to whole samples. dst grows with zeros when src would run past its end,
// so no part of src is dropped.
void mixInto(Wave& dst, const Wave& src, double at, float gain = 1) {
    size_t off = size_t(at * kRate);
    if (dst.size() < off + src.size()) dst.resize(off + src.size(), 0.f);
    for (size_t i = 0; i < src.size(); ++i) dst[off + i] += gain * src[i];
}

// attack (linear) then exponential decay with time constant tau, over
// `seconds`; the last 10 ms fade to zero so nothing clicks at the end.
Wave envelope(double seconds, double attack, double tau) {
    Wave e = silence(seconds);
    for (size_t i = 0; i < e.size(); ++i) {
        double t = double(i) / kRate;
        // Rises linearly to 1 at `attack`, then falls by e each tau. For example, with attack
        // 0.004 and tau 0.15 the value is 0.5 at 2 ms and about 0.37 at 154 ms.
        double a = t < attack ? t / attack : std::exp(-(t - attack) / tau);
        // Goes from 1 to 0 over the final 10 ms. Five milliseconds before the end, the value is
        // 0.5.
        double tail = std::min(1.0, (seconds - t) / 0.01);
        e[i] = float(a * std::max(0.0, tail));
    }
    return e;
}

// Only the overlapping length is multiplied. Samples of a beyond the length of b keep their
// values.
Wave times(Wave a, const Wave& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] *= b[i];
    return a;
}

// A soft struck tone: a fundamental with quickly fading upper partials, like
// a small glass bell or a marimba bar.
Wave bell(double freq, double seconds, double tau) {
    Wave w = silence(seconds);
    struct Partial {
        double ratio, amp, tauScale;
    };
    // Frequency ratio, amplitude and decay scale for each partial. Higher partials decay faster,
    // so the tone settles on its fundamental.
    const Partial partials[] = {{1.0, 1.0, 1.0}, {2.0, 0.22, 0.45}, {3.0, 0.07, 0.3}, {4.17, 0.04, 0.2}};
    for (const auto& p : partials) {
        // Each partial has its own envelope, so its tau is the tone's tau times tauScale.
        Wave env = envelope(seconds, 0.004, tau * p.tauScale);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] += float(p.amp * env[i] * std::sin(2 * kPi * freq * p.ratio * double(i) / kRate));
    }
    return w;
}

// A warmer tone with odd harmonics, for the alert sound.
Wave reed(double freq, double seconds, double tau) {
    Wave w = silence(seconds);
    Wave env = envelope(seconds, 0.006, tau);
    for (size_t i = 0; i < w.size(); ++i) {
        double ph = 2 * kPi * freq * double(i) / kRate;
        w[i] = float(env[i] * (std::sin(ph) + 0.3 * std::sin(3 * ph) + 0.1 * std::sin(5 * ph)));
    }
    // Odd harmonics 1, 3 and 5 at falling levels. The 2400 Hz low pass then softens the upper
    // ones.
    return filter(w, "lp", 2400, 0.6);
}

// Scales the wave so that its largest absolute sample equals peak. An all-silent wave is left
// unchanged, which avoids a division by zero.
void normalize(Wave& w, float peak) {
    float m = 0;
    for (float s : w) m = std::max(m, std::fabs(s));
    if (m > 0)
        for (auto& s : w) s *= peak / m;
}

}  // namespace

// Expects right to hold at least left.size() samples, because n comes from left alone. LAME is
// closed on every path, including each error.
std::string EncodeMP3(const std::vector<float>& left, const std::vector<float>& right) {
    lame_global_flags* gf = lame_init();
    if (!gf) throw std::runtime_error("lame_init failed");
    lame_set_in_samplerate(gf, kRate);
    lame_set_out_samplerate(gf, kRate);
    lame_set_num_channels(gf, 2);
    lame_set_mode(gf, JOINT_STEREO);
    lame_set_brate(gf, 128);
    lame_set_quality(gf, 2);
    // The Info frame records encoder delay and padding, so decoders can
    // trim them and the sound starts on its first sample.
    lame_set_bWriteVbrTag(gf, 1);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        throw std::runtime_error("lame_init_params failed");
    }
    const int n = int(left.size());
    // Worst-case room for the encoded samples plus 16 KiB for the flush. With 44100 samples that
    // is 55125 + 7200 + 16384 = 78709 bytes.
    std::vector<unsigned char> buf(size_t(1.25 * n + 7200 + 16384));
    int len = lame_encode_buffer_ieee_float(gf, left.data(), right.data(), n, buf.data(), int(buf.size()));
    if (len < 0) {
        lame_close(gf);
        throw std::runtime_error("lame encode failed");
    }
    // The flush writes the buffered final frames directly after the encoded data.
    int tail = lame_encode_flush(gf, buf.data() + len, int(buf.size()) - len);
    if (tail < 0) {
        lame_close(gf);
        throw std::runtime_error("lame flush failed");
    }
    std::string out(reinterpret_cast<char*>(buf.data()), size_t(len + tail));
    std::vector<unsigned char> tag(4096);
    size_t tagLen = lame_get_lametag_frame(gf, tag.data(), tag.size());
    // With the VBR tag enabled, LAME reserves the first frame of the stream. The finished Info
    // frame is written over those bytes in place.
    if (tagLen > 0 && tagLen <= out.size()) out.replace(0, tagLen, reinterpret_cast<char*>(tag.data()), tagLen);
    lame_close(gf);
    return out;
}

namespace {

// Appends the low `bytes` bytes of v, least significant first, as RIFF requires.
void putLE(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

std::string encodeWAV(const Wave& left, const Wave& right) {
    // Each frame holds two 16-bit samples, which is 4 bytes.
    const uint32_t frames = uint32_t(left.size()), dataLen = frames * 4;
    std::string out = "RIFF";
    // The RIFF size counts everything after its own field: 36 header bytes plus the data.
    putLE(out, 36 + dataLen, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);  // PCM
    putLE(out, 2, 2);
    putLE(out, kRate, 4);
    // Byte rate is 44100 × 4 = 176400. It is followed by block align 4 and 16 bits per sample.
    putLE(out, kRate * 4, 4);
    putLE(out, 4, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, dataLen, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        for (float s : {left[i], right[i]}) {
            // Clamps, then scales to ±32767. For example, 0.5 becomes lround(16383.5) = 16384.
            long v = std::lround(std::clamp(s, -1.f, 1.f) * 32767.f);
            putLE(out, uint32_t(int16_t(v)) & 0xffff, 2);
        }
    }
    return out;
}

// A short delay in one channel widens a mono sound without changing its tone.
Wave delayed(const Wave& w, double seconds) {
    // The silent lead is prepended and the result is cut back to the input length. For 0.0006 s,
    // the first 26 samples are silent and the last 26 are dropped.
    Wave out = silence(seconds);
    out.insert(out.end(), w.begin(), w.end());
    out.resize(w.size());
    return out;
}

// ---------------------------------------------------------------------------

Wave toastInfo() {
    Wave w = silence(0.55);
    mixInto(w, bell(1174.66, 0.45, 0.15), 0.0, 0.8);   // D6
    mixInto(w, bell(1567.98, 0.45, 0.18), 0.085);      // G6
    // Neither bell runs past 0.55 s, so this resize only fixes the final length.
    w.resize(size_t(0.55 * kRate));
    normalize(w, 0.45f);
    return w;
}

Wave toastSuccess() {
    Wave w = silence(0.95);
    const double notes[] = {1046.5, 1318.51, 1567.98, 2093.0};  // C6 E6 G6 C7
    // Four notes 65 ms apart. Each is shortened so that it ends at 0.95 s. The top note rings
    // longer (tau 0.3) and louder.
    for (int i = 0; i < 4; ++i) mixInto(w, bell(notes[i], 0.95 - 0.065 * i, i == 3 ? 0.3 : 0.17), 0.065 * i, i == 3 ? 0.8f : 0.7f);
    w.resize(size_t(0.95 * kRate));
    normalize(w, 0.45f);
    return w;
}

Wave toastAlert() {
    Wave w = silence(0.42);
    mixInto(w, reed(739.99, 0.2, 0.07), 0.0);    // F#5
    mixInto(w, reed(587.33, 0.3, 0.09), 0.11);   // D5
    w.resize(size_t(0.42 * kRate));
    normalize(w, 0.42f);
    return w;
}

Wave hitNormal() {
    const double len = 0.16;
    // Band-passed noise under a 4 ms decay gives the attack click.
    Wave click = times(filter(noise(len, 7), "bp", 3600, 0.9), envelope(len, 0.0005, 0.004));
    Wave body = silence(len), thump = silence(len);
    double ph = 0, ph2 = 0;
    Wave env = envelope(len, 0.001, 0.022), envLow = envelope(len, 0.001, 0.03);
    for (size_t i = 0; i < body.size(); ++i) {
        double t = double(i) / kRate;
        // The pitch starts at 1900 Hz and settles to 1100 Hz with a 6 ms time constant. The phase
        // is accumulated rather than computed as f·t, so a changing frequency never makes the
        // waveform jump.
        double f = 1100 + 800 * std::exp(-t / 0.006);
        ph += 2 * kPi * f / kRate;
        ph2 += 2 * kPi * 190 / kRate;
        body[i] = float(env[i] * std::sin(ph));
        thump[i] = float(envLow[i] * std::sin(ph2));
    }
    Wave w = silence(len);
    mixInto(w, click, 0, 0.9f);
    mixInto(w, body, 0, 0.45f);
    mixInto(w, thump, 0, 0.4f);
    normalize(w, 0.8f);
    return w;
}

Wave hitWhistle() {
    const double len = 0.6;
    Wave w = silence(len);
    Wave env = envelope(len, 0.018, 0.24);
    double ph = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        // A 40 Hz upward scoop at the start, plus a 14 Hz vibrato at 6.5 Hz.
        double f = 1320 + 40 * std::exp(-t / 0.05) + 14 * std::sin(2 * kPi * 6.5 * t);
        ph += 2 * kPi * f / kRate;
        w[i] = float(env[i] * (std::sin(ph) + 0.12 * std::sin(2 * ph)));
    }
    Wave breath = times(filter(noise(len, 11), "bp", 2600, 1.5), envelope(len, 0.01, 0.08));
    mixInto(w, breath, 0, 0.12f);
    normalize(w, 0.55f);
    return w;
}

Wave hitClap(uint32_t seed) {
    const double len = 0.26;
    Wave n = noise(len, seed);
    Wave lo = filter(n, "bp", 1150, 1.1), hi = filter(n, "bp", 2500, 1.3);
    Wave env = silence(len);
    for (size_t i = 0; i < env.size(); ++i) {
        double t = double(i) / kRate, e = 0;
        // Three 3.2 ms bursts, 9.5 ms apart, form the clap's flutter.
        for (double at : {0.0, 0.0095, 0.019})
            if (t >= at) e += std::exp(-(t - at) / 0.0032);
        // A longer 55 ms tail starts at 27 ms.
        if (t >= 0.027) e += 0.8 * std::exp(-(t - 0.027) / 0.055);
        e *= std::min(1.0, (len - t) / 0.01);
        env[i] = float(e);
    }
    Wave w = silence(len);
    for (size_t i = 0; i < w.size(); ++i) w[i] = env[i] * (lo[i] + 0.6f * hi[i]);
    normalize(w, 0.75f);
    return w;
}

Wave hitFinish(uint32_t seed) {
    const double len = 1.4;
    Wave metal = silence(len);
    // Square oscillators at unrelated frequencies make the clangy spectrum
    // of a cymbal once the low end is filtered away.
    const double freqs[] = {410.6, 608.8, 739.2, 1045.4, 1080.0, 1600.0};
    for (size_t i = 0; i < metal.size(); ++i) {
        double t = double(i) / kRate, s = 0;
        // The sign of each sine makes a square wave. Six squares averaged by the division below
        // stay within -1..1.
        for (double f : freqs) s += std::sin(2 * kPi * f * t) >= 0 ? 1 : -1;
        metal[i] = float(s / 6);
    }
    // Two high-pass stages in series give a steeper cut below 5200 Hz than one stage.
    metal = filter(filter(metal, "hp", 5200, 0.7), "hp", 5200, 0.7);
    Wave hiss = filter(noise(len, seed), "hp", 7000, 0.7);
    Wave env = envelope(len, 0.0015, 0.42);
    Wave w = silence(len);
    for (size_t i = 0; i < w.size(); ++i) w[i] = env[i] * (0.8f * metal[i] + 0.5f * hiss[i]);
    Wave bellTone = bell(520, len, 0.28);
    mixInto(w, bellTone, 0, 0.12f);
    normalize(w, 0.6f);
    return w;
}

Wave comboBreak() {
    const double len = 0.75;
    Wave w = silence(len);
    Wave env = silence(len);
    for (size_t i = 0; i < env.size(); ++i) {
        double t = double(i) / kRate;
        // A 5 ms rise, a hold at full level until 120 ms, then a decay with a 160 ms time
        // constant. A 20 ms fade at the end follows.
        double a = t < 0.005 ? t / 0.005 : (t < 0.12 ? 1.0 : std::exp(-(t - 0.12) / 0.16));
        env[i] = float(a * std::min(1.0, (len - t) / 0.02));
    }
    double ph = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        double f = 110 + 420 * std::exp(-t / 0.16);  // a falling "whomp"
        ph += 2 * kPi * f / kRate;
        w[i] = float(env[i] * (std::sin(ph) + 0.45 * std::sin(2 * ph) + 0.2 * std::sin(3 * ph)));
    }
    w = filter(w, "lp", 1800, 0.7);
    // Low-passed noise under a 30 ms decay gives the initial thud.
    Wave thud = times(filter(noise(len, 5), "lp", 700, 0.8), envelope(len, 0.001, 0.03));
    mixInto(w, thud, 0, 0.6f);
    normalize(w, 0.6f);
    return w;
}

}  // namespace

// Throws on any kind other than the three names.
std::string MakeToastSound(const std::string& kind) {
    Wave w;
    if (kind == "info") w = toastInfo();
    else if (kind == "success") w = toastSuccess();
    else if (kind == "alert") w = toastAlert();
    else throw std::runtime_error("unknown toast sound " + kind);
    // The player skips the first 70 ms of every MP3 (where encoders put
    // their padding), so the sound itself starts after a short lead-in.
    Wave lead = silence(0.075);
    // The lead-in adds 0.075 × 44100 = 3307 silent samples.
    w.insert(w.begin(), lead.begin(), lead.end());
    // The right channel lags by 26 samples and has the same length as the left, which EncodeMP3
    // needs.
    return EncodeMP3(w, delayed(w, 0.0006));
}

std::string MakeHitsound(const std::string& name) {
    if (name == "normal-hitnormal") {
        Wave w = hitNormal();
        return encodeWAV(w, w);
    }
    if (name == "normal-hitwhistle") {
        Wave w = hitWhistle();
        return encodeWAV(w, delayed(w, 0.0004));
    }
    // The clap and finish sounds render each channel from its own noise seed, so the noise differs
    // between left and right.
    if (name == "normal-hitclap") return encodeWAV(hitClap(21), hitClap(22));
    if (name == "normal-hitfinish") return encodeWAV(hitFinish(31), hitFinish(32));
    if (name == "combobreak") {
        Wave w = comboBreak();
        return encodeWAV(w, w);
    }
    throw std::runtime_error("unknown hitsound " + name);
}

}  // namespace qv::assetgen

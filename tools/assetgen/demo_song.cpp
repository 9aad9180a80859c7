// The demo song: 64 s of synthesised electronic pop at 120 BPM in A minor
// (Am F C G). Four-on-the-floor kick wherever there are notes, so every
// beat a chart uses is one the player hears.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "demo.h"
#include "sound.h"

namespace qv::assetgen::demo {
namespace {

// Every duration becomes a sample count by truncation at this rate. For example, the kick's 0.42 s
// is 18522 frames, and the 64 s song is 2822400 frames per channel.
constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
using Wave = std::vector<float>;

size_t frames(double seconds) { return size_t(seconds * kRate); }

// A second-order filter in direct form I. Each instance keeps its own two-sample input and output
// history, so every signal chain needs its own filter object. The default coefficients pass the
// input through unchanged.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad lowpass(double f, double q = 0.707) { return make(true, f, q); }
    static Biquad highpass(double f, double q = 0.707) { return make(false, f, q); }
    static Biquad make(bool low, double f, double q) {
        // All coefficients are divided by a0, so the update never divides. For example, f = 1400
        // gives w ≈ 0.1995 rad per sample. Low-pass and high-pass share the denominator and differ
        // only in the numerator's k and the sign of b1.
        double w = 2 * kPi * f / kRate, cw = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
        Biquad b;
        double k = low ? (1 - cw) / 2 : (1 + cw) / 2;
        b.b0 = k / a0, b.b1 = (low ? 2 * k : -2 * k) / a0, b.b2 = k / a0;
        b.a1 = -2 * cw / a0, b.a2 = (1 - alpha) / a0;
        return b;
    }
    // The output is computed from the old history first, and only then is the history shifted.
    // Swapping these steps would feed the current sample back as if it were the previous one.
    float operator()(float x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return float(y);
    }
};

struct Noise {
    uint32_t s;
    // A zero xorshift state would stay zero forever, so seed 0 is replaced by 1.
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    float operator()() {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        // Maps the 32-bit state onto roughly -1..1.
        return float(s) / 2147483648.f - 1.f;
    }
};

// A band-limited sawtooth (PolyBLEP), so the pads and bass do not alias.
struct Saw {
    // phase stays in [0, 1), and inc is cycles per sample; 110 Hz gives inc ≈ 0.00249.
    double phase = 0, inc = 0;
    explicit Saw(double freq, double start = 0) : phase(start), inc(freq / kRate) {}
    float operator()() {
        // The plain ramp 2t - 1 jumps from 1 to -1 at the wrap. The two branches subtract a
        // polynomial only in the one-sample windows on either side of that jump, which rounds it
        // off.
        double t = phase, v = 2 * t - 1;
        if (t < inc) {
            double x = t / inc;
            v -= x + x - x * x - 1;
        } else if (t > 1 - inc) {
            double x = (t - 1) / inc;
            v -= x * x + x + x + 1;
        }
        phase += inc;
        if (phase >= 1) phase -= 1;
        return float(v);
    }
};

// Attack, sustain until `hold`, then an exponential release; 5 ms fades at
// both ends so nothing clicks.
float adsr(double t, double len, double attack, double tau, double hold = 0) {
    if (t < 0 || t >= len) return 0;
    // With hold at or below attack, decay starts right after the linear attack. Otherwise the
    // level stays at 1 until hold and then falls with time constant tau. For the kick (attack 1.5
    // ms, tau 0.19 s), the level is about 0.37 at t ≈ 0.19 s.
    double a = t < attack ? t / attack : (t < hold ? 1.0 : std::exp(-(t - std::max(attack, hold)) / tau));
    return float(a * std::min(1.0, (len - t) / 0.005));
}

Wave kick() {
    Wave w(frames(0.42));
    double ph = 0;
    Noise n(3);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        // Phase is accumulated sample by sample because the frequency moves. It sweeps from 161 Hz
        // down to 46 Hz with a 32 ms time constant, and the sine stays continuous through the
        // sweep.
        ph += 2 * kPi * (46 + 115 * std::exp(-t / 0.032)) / kRate;
        double body = std::sin(ph) * adsr(t, 0.42, 0.0015, 0.19);
        double click = n() * std::exp(-t / 0.0018) * 0.35;
        // tanh soft-clips the body and noise click together, which keeps the sum within -1..1.
        w[i] = float(std::tanh(1.6 * (body + click)));
    }
    return w;
}

Wave snare(uint32_t seed) {
    Wave w(frames(0.28));
    Noise n(seed);
    // Noise high-passed and then low-passed leaves a band of roughly 1.4 to 7.5 kHz for the
    // rattle. The tone drops from 225 Hz to 185 Hz.
    Biquad hp = Biquad::highpass(1400), lp = Biquad::lowpass(7500);
    double ph = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        ph += 2 * kPi * (185 + 40 * std::exp(-t / 0.01)) / kRate;
        double tone = std::sin(ph) * adsr(t, 0.28, 0.001, 0.045) * 0.55;
        double rattle = lp(hp(n())) * adsr(t, 0.28, 0.001, 0.085);
        w[i] = float(tone + rattle);
    }
    return w;
}

Wave hat(uint32_t seed, bool open) {
    const double len = open ? 0.35 : 0.09;
    Wave w(frames(len));
    Noise n(seed);
    // Two separate 7.2 kHz high-pass filters in series give a steeper cut than one. They must be
    // distinct objects because each holds its own history.
    Biquad hp1 = Biquad::highpass(7200), hp2 = Biquad::highpass(7200);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        w[i] = hp2(hp1(n())) * adsr(t, len, 0.0005, open ? 0.11 : 0.022);
    }
    return w;
}

Wave crash(uint32_t seed) {
    Wave w(frames(2.4));
    Noise n(seed);
    Biquad hp = Biquad::highpass(4200), lp = Biquad::lowpass(12000);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        w[i] = lp(hp(n())) * adsr(t, 2.4, 0.001, 0.65);
    }
    return w;
}

Wave bass(double freq, double len) {
    Wave w(frames(len));
    // The second saw sits an octave below the note; the 520 Hz low-pass then takes the edge off
    // both.
    Saw a(freq), b(freq * 0.5);
    Biquad lp = Biquad::lowpass(520, 0.9);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        w[i] = lp(0.7f * a() + 0.5f * b()) * adsr(t, len, 0.004, 0.2);
    }
    return w;
}

// Two detuned saws per chord tone under a soft low-pass: a warm pad.
Wave pad(const std::vector<double>& freqs, double len, double release) {
    // The buffer is len + release long, so the tail is rendered in full.
    Wave w(frames(len + release));
    Biquad lp = Biquad::lowpass(1500, 0.6);
    std::vector<Saw> oscs;
    for (size_t k = 0; k < freqs.size(); ++k) {
        // Each tone gets two saws detuned by ±0.35%, with different start phases so the
        // oscillators do not begin in step.
        oscs.emplace_back(freqs[k] * 1.0035, 0.13 * double(k));
        oscs.emplace_back(freqs[k] * 0.9965, 0.57 + 0.21 * double(k));
    }
    const double total = len + release;
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        float s = 0;
        for (auto& o : oscs) s += o();
        // The attack is 250 ms, the level holds until len, and the release uses tau = release / 3.
        // That leaves about e^-3 ≈ 0.05 at the buffer's end, where the 5 ms fade takes it to zero.
        double env = t < 0.25 ? t / 0.25 : (t < len ? 1.0 : std::exp(-(t - len) / (release / 3)));
        env *= std::min(1.0, (total - t) / 0.005);
        // Dividing by the oscillator count keeps the level the same however many chord tones are
        // passed.
        w[i] = lp(s / float(oscs.size())) * float(env);
    }
    return w;
}

Wave bell(double freq, double len, double tau) {
    Wave w(frames(len));
    // Each row is {frequency ratio, amplitude, decay scale}. Higher partials are quieter and die
    // sooner; the 4.2 ratio is not a whole multiple of the fundamental.
    const double partials[][3] = {{1.0, 1.0, 1.0}, {2.0, 0.25, 0.45}, {3.0, 0.08, 0.3}, {4.2, 0.05, 0.2}};
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate, s = 0;
        for (const auto& p : partials) s += p[1] * adsr(t, len, 0.003, tau * p[2]) * std::sin(2 * kPi * freq * p[0] * t);
        w[i] = float(s);
    }
    return w;
}

Wave lead(double freq, double len) {
    // An extra 80 ms past len leaves room for the release. The note holds at full level until 60%
    // of len, so a 0.5 s note starts decaying at 0.3 s.
    Wave w(frames(len + 0.08));
    Saw a(freq * 1.003), b(freq * 0.997, 0.4);
    Biquad lp = Biquad::lowpass(2600, 0.8);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate;
        w[i] = lp(0.5f * (a() + b())) * adsr(t, len + 0.08, 0.006, 0.35, len * 0.6);
    }
    return w;
}

Wave riser(double len, uint32_t seed) {
    Wave w(frames(len));
    Noise n(seed);
    Biquad hp = Biquad::highpass(900);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / kRate, k = t / len;
        // The gain rises as k², from silence to 1 across len, so the noise swells into the next
        // downbeat.
        w[i] = hp(n()) * float(k * k * std::min(1.0, (len - t) / 0.005));
    }
    return w;
}

// Both channels have a fixed length set at construction. add() sums into them, and any part of a
// sound that runs past the end is dropped.
struct Mix {
    Wave l, r;
    explicit Mix(double seconds) : l(frames(seconds)), r(frames(seconds)) {}
    // pan -1 (left) .. 1 (right), equal power.
    void add(const Wave& w, double at, float gain, float pan = 0) {
        // The pan maps to an angle from 0 to π/2, so gl² + gr² always equals gain². At pan 0, each
        // side gets about 0.707 of the gain.
        float gl = gain * float(std::cos((pan + 1) * kPi / 4)), gr = gain * float(std::sin((pan + 1) * kPi / 4));
        // The start time is truncated to a whole frame.
        size_t off = frames(at);
        for (size_t i = 0; i < w.size() && off + i < l.size(); ++i) {
            l[off + i] += gl * w[i];
            r[off + i] += gr * w[i];
        }
    }
};

// MIDI note 69 is 440 Hz, and each semitone is a factor of 2^(1/12). For example, 45 gives 110 Hz
// and 57 gives 220 Hz.
double hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

struct Chord {
    int root;                // bass note (MIDI)
    std::vector<int> tones;  // pad voicing (MIDI)
};
// Callers index this with bar % 4, so the progression repeats every four bars, starting on Am at
// bar 0.
const Chord kChords[4] = {
    {45, {57, 60, 64}},  // Am
    {41, {57, 60, 65}},  // F
    {48, {55, 60, 64}},  // C
    {43, {55, 59, 62}},  // G
};

// The chorus melody: (eighth within the bar, MIDI note, length in eighths),
// two four-bar phrases.
struct MelodyNote {
    // bar counts from the chorus's first bar (kBreakEnd); eighth and len are in eighths of 0.25 s.
    int bar, eighth, note, len;
};
// The bars run 0 to 7, matching the eight chorus bars from kBreakEnd to kKiaiEnd. Within each bar,
// the notes end by the eighth eighth.
const MelodyNote kMelody[] = {
    {0, 0, 76, 2}, {0, 2, 74, 1}, {0, 3, 72, 1}, {0, 4, 69, 2}, {0, 6, 72, 2},
    {1, 0, 69, 1}, {1, 1, 72, 1}, {1, 2, 74, 2}, {1, 4, 72, 2}, {1, 6, 69, 2},
    {2, 0, 76, 2}, {2, 2, 79, 2}, {2, 4, 76, 1}, {2, 5, 74, 1}, {2, 6, 72, 2},
    {3, 0, 74, 3}, {3, 3, 71, 1}, {3, 4, 67, 4},
    {4, 0, 76, 2}, {4, 2, 74, 1}, {4, 3, 72, 1}, {4, 4, 69, 2}, {4, 6, 72, 2},
    {5, 0, 69, 1}, {5, 1, 72, 1}, {5, 2, 74, 2}, {5, 4, 72, 2}, {5, 6, 69, 2},
    {6, 0, 76, 2}, {6, 2, 79, 2}, {6, 4, 76, 1}, {6, 5, 74, 1}, {6, 6, 72, 2},
    {7, 0, 76, 2}, {7, 2, 79, 2}, {7, 4, 81, 4},
};

void drums(Mix& m, int bar, bool chorus, const Wave& kik, const Wave& snr, const Wave& hatC, const Wave& hatO) {
    // Bar times are computed in whole milliseconds before converting, so bar 14 starts at exactly
    // 28.0 s.
    const double t0 = bar * kBarMs / 1000.0, beat = kBeatMs / 1000.0;
    // The kick plays all four beats even in the intro, while snare and bass wait for kIntroBars.
    for (int b = 0; b < 4; ++b) m.add(kik, t0 + b * beat, 0.8f);
    if (bar >= kIntroBars)
        for (int b : {1, 3}) m.add(snr, t0 + b * beat, 0.55f, 0.05f);
    const int steps = chorus ? 16 : 8;
    for (int s = 0; s < steps; ++s) {
        double at = t0 + s * (4 * beat / steps);
        // In the chorus, steps 2, 6, 10 and 14 are the off-beat eighths and get the open hat. The
        // remaining steps alternate 0.2 on even and 0.12 on odd.
        bool offbeat = chorus && s % 4 == 2;
        m.add(offbeat ? hatO : hatC, at, offbeat ? 0.16f : (s % 2 ? 0.12f : 0.2f), 0.35f);
    }
}

void bassLine(Mix& m, int bar, bool chorus) {
    const double t0 = bar * kBarMs / 1000.0, eighth = kBeatMs / 2000.0;
    const int root = kChords[bar % 4].root;
    for (int e = 0; e < 8; ++e) {
        // In the chorus, every odd eighth jumps up an octave. Each note lasts 95% of its eighth,
        // leaving a short gap before the next one.
        int note = root + (chorus && e % 2 ? 12 : 0);
        m.add(bass(hz(note), eighth * 0.95), t0 + e * eighth, 0.42f);
    }
}

// Chord tones up and down in eighths (verse) or quarters (breakdown).
void arpeggio(Mix& m, int bar, bool slow, float gain) {
    const double t0 = bar * kBarMs / 1000.0, step = kBeatMs / (slow ? 1000.0 : 2000.0);
    const auto& tones = kChords[bar % 4].tones;
    // Index 3 stands for the first tone an octave up, so the pattern climbs and falls.
    const int order[8] = {0, 1, 2, 3, 2, 1, 0, 1};
    const int count = slow ? 4 : 8;
    for (int i = 0; i < count; ++i) {
        int k = order[i];
        // Everything is raised another octave. On Am (57, 60, 64) the eight steps play 69, 72, 76,
        // 81, 76, 72, 69, 72, and the slow form plays only the first four.
        int note = (k < 3 ? tones[size_t(k)] : tones[0] + 12) + 12;
        float pan = (i % 2 ? 0.3f : -0.3f);
        m.add(bell(hz(note), 1.2, slow ? 0.5 : 0.25), t0 + i * step, gain, pan);
        // A quiet echo on the other side, a dotted eighth later.
        m.add(bell(hz(note), 1.2, slow ? 0.5 : 0.25), t0 + i * step + 0.375, gain * 0.35f, -pan);
    }
}

}  // namespace

std::string MakeSong() {
    const double length = kSongBars * kBarMs / 1000.0;
    Mix m(length);
    // The drum hits are rendered once and reused for every hit. Tonal notes are rendered fresh for
    // each note because pitch and length vary.
    const Wave kik = kick(), snr = snare(41), hatC = hat(51, false), hatO = hat(52, true), cym = crash(61);

    for (int bar = 0; bar < kSongBars; ++bar) {
        const double t0 = bar * kBarMs / 1000.0;
        // Bars 10–13 are the break, 14–21 the chorus, and 28–31 the tail, which is left to the
        // closing chord.
        const bool inBreak = bar >= kVerseEnd && bar < kBreakEnd;
        const bool chorus = bar >= kBreakEnd && bar < kKiaiEnd;
        const bool tail = bar >= kOutroEnd;
        std::vector<double> voicing;
        for (int n : kChords[bar % 4].tones) voicing.push_back(hz(n));

        // Each pad is 2 s, one bar, plus a 0.5 s release that overlaps the next bar's pad so the
        // chords join. The pad is louder in the break, where it carries the arpeggio without
        // drums.
        if (!tail) m.add(pad(voicing, 2.0, 0.5), t0, inBreak ? 0.6f : 0.36f);
        if (!inBreak && !tail) drums(m, bar, chorus, kik, snr, hatC, hatO);
        if (bar >= kIntroBars && !inBreak && !tail) bassLine(m, bar, chorus);
        // The verse arpeggio enters only in bars 6–9, the verse's second half.
        if (bar >= 6 && bar < kVerseEnd) arpeggio(m, bar, false, 0.17f);
        if (inBreak) arpeggio(m, bar, true, 0.3f);
        if (chorus) {
            for (const auto& n : kMelody) {
                // Melody bars count from the chorus start, so melody bar 0 plays at bar 14, 28 s.
                if (n.bar != bar - kBreakEnd) continue;
                // Lengths in eighths become seconds at 0.25 s each; a len of 2 lasts 0.5 s.
                m.add(lead(hz(n.note), n.len * kBeatMs / 2000.0), t0 + n.eighth * kBeatMs / 2000.0, 0.3f, -0.1f);
            }
        }
    }
    // Into the chorus: a riser over the breakdown's last bar, a crash on its
    // downbeat; the song closes with a kick, a crash and a ringing Am.
    m.add(riser(kBarMs / 1000.0, 71), (kBreakEnd - 1) * kBarMs / 1000.0, 0.12f);
    // One crash marks the chorus at 28 s, and the next marks bar 2 at 4 s, where the verse and the
    // charts' notes begin.
    m.add(cym, kBreakEnd * kBarMs / 1000.0, 0.3f, -0.2f);
    m.add(cym, kIntroBars * kBarMs / 1000.0, 0.2f, -0.2f);
    const double end = kOutroEnd * kBarMs / 1000.0;
    m.add(kik, end, 1.0f);
    m.add(cym, end, 0.35f, -0.2f);
    std::vector<double> am;
    for (int n : {45, 57, 60, 64, 69}) am.push_back(hz(n));
    // The closing chord starts at 56 s and lasts 4 s plus a 3.5 s release. It ends at 63.5 s,
    // inside the 64 s buffer, so add() drops none of it.
    m.add(pad(am, 4.0, 3.5), end, 0.45f);

    // Level: the peaks into a gentle saturation, which lifts the quiet parts
    // against the kick; then a fade at the end.
    float peak = 0;
    // A single peak is taken across both channels, so the stereo balance survives normalising.
    for (size_t i = 0; i < m.l.size(); ++i) peak = std::max({peak, std::fabs(m.l[i]), std::fabs(m.r[i])});
    // A silent mix is left untouched, which avoids dividing by a zero peak.
    if (peak > 0) {
        // The peak maps to exactly 1. Half the peak maps to tanh(0.8) / tanh(1.6) ≈ 0.72, which is
        // how the quiet parts are lifted.
        const float drive = 1.6f, norm = std::tanh(drive);
        for (size_t i = 0; i < m.l.size(); ++i) {
            m.l[i] = std::tanh(drive * m.l[i] / peak) / norm;
            m.r[i] = std::tanh(drive * m.r[i] / peak) / norm;
        }
    }
    // The loudest sample ends at 0.89 of full scale.
    const float gain = 0.89f;
    const size_t fadeFrom = frames(length - 3.0);
    for (size_t i = 0; i < m.l.size(); ++i) {
        float k = gain;
        // Over the last 3 s (132300 frames), a quarter cosine takes the gain from 1 to near 0 by
        // the final frame.
        if (i >= fadeFrom) k *= float(std::cos(0.5 * kPi * double(i - fadeFrom) / double(m.l.size() - fadeFrom)));
        m.l[i] *= k;
        m.r[i] *= k;
    }
    return EncodeMP3(m.l, m.r);
}

}  // namespace qv::assetgen::demo

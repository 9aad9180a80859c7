#pragma once
// Sound fixtures made on the spot: a small WAV writer (so headers can lie on
// purpose) and sox or ffmpeg for MP3 and Ogg. Nothing is downloaded.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "audio/streamer.h"

namespace qv::audio::test {

// A fresh folder under the system temp folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

struct WavSpec {
    int rate = 44100;
    int channels = 2;
    int bits = 16;        // 8, 16, 24, or 32 with isFloat
    bool isFloat = false;
    // When set, the data chunk claims this many bytes whatever is written.
    std::int64_t claimedDataBytes = -1;
};

// samples are interleaved per channel, nominally -1..1.
std::vector<std::uint8_t> WavBytes(const WavSpec& spec, std::span<const double> samples);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// amplitude * sin(2 pi freq t), the same on every channel.
std::vector<double> Sine(int rate, int channels, double seconds, double freq, double amplitude = 0.5);

// Runs sox with the given arguments (no shell); true on exit status 0.
bool Sox(std::initializer_list<std::string> args);
// The same for ffmpeg (quiet, overwriting its output).
bool Ffmpeg(std::vector<std::string> args);

// Frequency with the most energy near `around` (Goertzel scan at 1 Hz steps
// over +-range Hz) of the left channel.
double DominantFrequency(std::span<const Frame> frames, int rate, double around, double range);

// A streamer producing a constant frame for a number of frames.
class ConstStreamer final : public Streamer {
public:
    ConstStreamer(Frame value, std::size_t frames) : value_(value), left_(frames) {}
    StreamResult Stream(std::span<Frame> out) override;
    std::size_t pulled = 0;

private:
    Frame value_;
    std::size_t left_;
};

}  // namespace qv::audio::test

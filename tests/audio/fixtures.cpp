/*
 * Test helpers for the audio tests that build inputs, run outside tools on them and measure the
 * results. WavBytes turns interleaved samples into a WAV image, which WriteFileBytes can put
 * inside a TempDir for a decoder to read back, while Sox and Ffmpeg spawn those tools and report
 * only whether they exited with status 0. DominantFrequency and ConstStreamer measure and feed
 * decoded or streamed frames.
 */
#include "audio/fixtures.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qv::audio::test {

TempDir::TempDir() {
    std::random_device rd;
    // Two draws from random_device make it unlikely that concurrent test runs share a folder.
    dir_ = std::filesystem::temp_directory_path() / ("qv-audio-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

namespace {

// Little-endian, low byte first: 0x1234 is written as 0x34 then 0x12.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

}  // namespace

// Float samples keep their IEEE bits unclamped; integer formats clamp to [-1, 1] first.
std::vector<std::uint8_t> WavBytes(const WavSpec& s, std::span<const double> samples) {
    std::vector<std::uint8_t> data;
    const int bytes = s.bits / 8;
    for (double v : samples) {
        if (s.isFloat) {
            float f = static_cast<float>(v);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            put32(data, u);
            continue;
        }
        double c = std::clamp(v, -1.0, 1.0);
        if (s.bits == 8) {
            // 8-bit WAV is unsigned: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
            data.push_back(static_cast<std::uint8_t>(std::lround(c * 127.0) + 128));
            continue;
        }
        // At 16 bits the scale is 32767, so 0.5 rounds to 16384; the low bytes of the two's
        // complement value carry negative samples.
        auto q = static_cast<std::int32_t>(std::lround(c * (std::ldexp(1.0, s.bits - 1) - 1)));
        for (int i = 0; i < bytes; ++i) data.push_back(static_cast<std::uint8_t>((q >> (8 * i)) & 0xff));
    }
    std::vector<std::uint8_t> b;
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
    };
    // A non-negative claimedDataBytes makes the header state a size other than the data actually
    // appended.
    const std::uint32_t dataLen = s.claimedDataBytes >= 0 ? std::uint32_t(s.claimedDataBytes) : std::uint32_t(data.size());
    tag("RIFF");
    // The RIFF size counts what follows it: 4 for "WAVE", 24 for the fmt chunk, 8 for the data
    // header, then the data.
    put32(b, 36 + dataLen);
    tag("WAVE");
    tag("fmt ");
    put32(b, 16);
    put16(b, s.isFloat ? 3 : 1);
    put16(b, std::uint32_t(s.channels));
    put32(b, std::uint32_t(s.rate));
    // Byte rate, e.g. 44100 × 2 channels × 2 bytes = 176400.
    put32(b, std::uint32_t(s.rate * s.channels * bytes));
    put16(b, std::uint32_t(s.channels * bytes));
    put16(b, std::uint32_t(s.bits));
    tag("data");
    put32(b, dataLen);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state covers both a failed open and a failed write.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<double> Sine(int rate, int channels, double seconds, double freq, double amplitude) {
    // 0.5 s at 44100 Hz gives 22050 frames, each repeating one value on every channel.
    const auto n = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<double> out;
    out.reserve(n * std::size_t(channels));
    for (std::size_t i = 0; i < n; ++i) {
        double v = amplitude * std::sin(2 * M_PI * freq * double(i) / rate);
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

namespace {

// argv points into store's strings, which this function owns until the child has been waited for;
// a spawn failure, wait failure, signal or nonzero exit returns false.
bool run(std::vector<std::string> store) {
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, store[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool Sox(std::initializer_list<std::string> args) {
    std::vector<std::string> store{"sox", "-q"};
    store.insert(store.end(), args.begin(), args.end());
    return run(std::move(store));
}

bool Ffmpeg(std::vector<std::string> args) {
    // Errors only, no stdin, and existing outputs are overwritten.
    std::vector<std::string> store{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    store.insert(store.end(), args.begin(), args.end());
    return run(std::move(store));
}

// Runs the Goertzel recurrence on the left channel for each whole hertz in the band; ties keep the
// lowest frequency, and empty input returns around - range.
double DominantFrequency(std::span<const Frame> frames, int rate, double around, double range) {
    double best = 0, bestPower = -1;
    for (double f = around - range; f <= around + range; f += 1.0) {
        const double w = 2 * M_PI * f / rate;
        const double coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (const Frame& fr : frames) {
            double s0 = fr[0] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

StreamResult ConstStreamer::Stream(std::span<Frame> out) {
    // Returns {0, false} once left_ reaches zero; pulled totals every frame handed out.
    std::size_t n = std::min(out.size(), left_);
    std::fill_n(out.begin(), n, value_);
    left_ -= n;
    pulled += n;
    return {n, left_ > 0};
}

}  // namespace qv::audio::test

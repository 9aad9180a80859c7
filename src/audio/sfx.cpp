/*
 * Turns audio files and embedded sounds into input for the engine. A song is read whole into
 * memory and opened as a decoder; a short sound is decoded fully into a SampleBuffer, which is
 * resampled to the engine rate when needed. On both paths, leadFrames measures the MP3 lead from
 * the raw bytes before the decoder takes them, and skipFrames then discards that lead. PlayBuffer
 * and PlayEffect add a stream over a buffer to the current engine. PlayEffect keeps decoded
 * buffers in a process-wide cache that a mutex guards.
 */
#include "audio/sfx.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/engine.h"
#include "audio/mp3_lead.h"
#include "audio/resampler.h"
#include "core/log.h"
#include "core/strings.h"

namespace qv::audio {
namespace {

// Largest song file read into memory (ten minutes of 48 kHz 32-bit WAV fit).
constexpr std::uint64_t kMaxSongBytes = std::uint64_t(512) << 20;

// Longest sound loaded whole into memory; stops a broken file from eating
// memory (the built-in sounds are a few seconds at most).
constexpr std::size_t kMaxBufferFrames = std::size_t(kEngineRate) * 60;

// Compares exactly, so callers pass the lower-cased result of AudioExtension.
std::optional<Codec> codecFor(std::string_view ext) {
    if (ext == ".mp3") return Codec::Mp3;
    if (ext == ".ogg") return Codec::Ogg;
    if (ext == ".wav") return Codec::Wav;
    return std::nullopt;
}

// Frames an MP3 decoder puts ahead of the music in these bytes (see
// mp3_lead.h); 0 for the other formats.
std::int64_t leadFrames(Codec codec, std::span<const std::uint8_t> bytes) {
    if (codec != Codec::Mp3) return 0;
    // The min keeps start within bytes, so the subspan stays valid; at most 8192 bytes from there
    // are examined.
    const std::size_t start = std::min(Mp3AudioStart(bytes), bytes.size());
    return Mp3LeadFrames(bytes.subspan(start, std::min<std::size_t>(bytes.size() - start, 8192)));
}

// Discards left frames in blocks of at most 512: 1105 frames take reads of 512, 512 and 81. A
// decoder that ends first stops it early.
void skipFrames(Decoder& d, std::int64_t left) {
    std::array<Frame, 512> scratch;
    while (left > 0) {
        std::size_t want = std::min<std::size_t>(scratch.size(), static_cast<std::size_t>(left));
        StreamResult r = d.Stream(std::span(scratch).first(want));
        left -= static_cast<std::int64_t>(r.n);
        if (!r.more) break;
    }
}

// The whole file, read at once: songs play from memory so the device
// thread never waits on the disk.
Result<std::vector<std::uint8_t>> readWhole(int fd, const std::string& path, std::size_t size) {
    // Short reads loop and EINTR retries; reaching end of file early shrinks the vector to what
    // arrived.
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        ssize_t r = ::read(fd, bytes.data() + done, size - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail("read {}: {}", path, ErrnoText(errno));
        if (r == 0) break;  // shrank while we read: take what is there
        done += static_cast<std::size_t>(r);
    }
    bytes.resize(done);
    return bytes;
}

// "sounds/ui_info.mp3" gives "ui_info.mp3"; a name with neither slash is returned as is.
std::string_view baseName(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::string AudioExtension(std::string_view name) {
    // Scans back from the end: "notes.d/readme" and a name with no dot both give the empty string.
    for (std::size_t i = name.size(); i-- > 0;) {
        char c = name[i];
        if (c == '/' || c == '\\') break;
        if (c == '.') return ToLower(name.substr(i));
    }
    return "";
}

Result<BeepStream> LoadBeepStream(const std::string& path) {
    // Non-blocking so that a FIFO or device given as a song cannot hang us;
    // only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Fail("open {}: {}", path, ErrnoText(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail("open {}: not a regular file", path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // The format is checked only after opening, so a missing file reports the open error instead.
    const std::string ext = AudioExtension(path);
    auto codec = codecFor(ext);
    if (!codec) {
        ::close(fd);
        return Fail("unsupported audio format: {}", ext);
    }
    // Checked before reading, since st_size sizes the buffer that readWhole allocates.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSongBytes) {
        ::close(fd);
        return Fail("open {}: file too large ({} bytes)", path, static_cast<long long>(st.st_size));
    }
    auto bytes = readWhole(fd, path, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    if (!bytes) return Fail(bytes.error());
    const std::int64_t lead = leadFrames(*codec, *bytes);
    auto d = Decoder::OpenMemory(std::move(*bytes), *codec, path);
    if (!d) return Fail(d.error());
    // The lead is dropped before the format and error are read, so a decoding failure in the first
    // frames is reported here.
    skipFrames(**d, lead);
    if (const Error* e = (*d)->Err()) return Fail(*e);
    Format f = (*d)->format();
    return BeepStream{std::move(*d), f};
}

Result<BufferPtr> DecodeToBuffer(std::vector<std::uint8_t> bytes, Codec codec, std::string name) {
    const std::int64_t lead = leadFrames(codec, bytes);
    auto d = Decoder::OpenMemory(std::move(bytes), codec, std::move(name));
    if (!d) return Fail(d.error());
    std::shared_ptr<Decoder> dec = std::move(*d);
    skipFrames(*dec, lead);
    const Format src = dec->format();

    std::shared_ptr<SampleBuffer> buf;
    // At the engine rate the buffer keeps the decoder's own format; otherwise a Resampler feeds a
    // buffer at kEngineRate with the source's channel count at 16 bits.
    if (src.sampleRate == kEngineRate) {
        buf = std::make_shared<SampleBuffer>(src);
        // AppendFrom stops at kMaxBufferFrames, one minute at the engine rate.
        buf->AppendFrom(*dec, kMaxBufferFrames);
    } else {
        auto rs = Resampler::New(dec, kQualitySample, src.sampleRate, kEngineRate);
        if (!rs) return Fail(rs.error());
        buf = std::make_shared<SampleBuffer>(Format{kEngineRate, src.numChannels, 2});
        buf->AppendFrom(**rs, kMaxBufferFrames);
    }
    // The Resampler pulls from dec, so the decoder's error covers both paths.
    if (const Error* e = dec->Err()) return Fail(*e);
    dec->Close();
    return BufferPtr(std::move(buf));
}

Hitsounds LoadHitsounds(const UIAudioReader& read) {
    // The order matches the Hitsounds fields built at the end: index 0 is hitNormal, index 4
    // comboBreakAudio.
    static constexpr std::array<std::string_view, 5> kNames = {
        "normal-hitnormal.wav", "normal-hitwhistle.wav", "normal-hitclap.wav", "normal-hitfinish.wav",
        "combobreak.wav"};
    std::array<BufferPtr, 5> got;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const std::string name(kNames[i]);
        // With no reader each of the five names logs a line and every sample stays null.
        if (!read) {
            Logf("[audio] read {} failed: {}", name, "no asset reader");
            continue;
        }
        auto bytes = read("hitsounds/" + name);
        if (!bytes) {
            Logf("[audio] read {} failed: {}", name, bytes.error().what());
            continue;
        }
        auto buf = DecodeToBuffer(std::move(*bytes), Codec::Wav, name);
        if (!buf) {
            Logf("[audio] decode {} failed: {}", name, buf.error().what());
            continue;
        }
        got[i] = std::move(*buf);
    }
    return Hitsounds{got[0], got[1], got[2], got[3], got[4]};
}

void PlayBuffer(const BufferPtr& buffer, std::optional<double> volume) {
    if (!buffer) return;
    EnginePtr e = CurrentEngine();
    if (!e || !e->mixer) return;
    StreamerPtr s = StreamAll(buffer);
    if (volume) {
        // NaN would turn the whole mix into NaN; treat it like 0.
        double v = std::isnan(*volume) ? 0.0 : std::max(*volume, 0.0);
        // The gain is base raised to volume, so 2 to the log2(v) is v: 0.5 gives -1 and a gain of
        // 0.5, while 0 gives minus infinity and a gain of 0.
        s = std::make_shared<VolumeEffect>(std::move(s), 2.0, std::log2(v));
    }
    e->Add(std::move(s));
}

namespace {

// A single mutex guards both the decoded buffers and the reader; std::less<> allows lookups by
// string_view.
struct EffectCache {
    std::mutex mu;
    std::map<std::string, BufferPtr, std::less<>> buffers;
    UIAudioReader read;
};

// A function-local static, built on first use and shared by every thread.
EffectCache& effects() {
    static EffectCache c;
    return c;
}

}  // namespace

void SetEffectReader(UIAudioReader read) {
    auto& c = effects();
    std::lock_guard lk(c.mu);
    c.read = std::move(read);
}

void ResetEffectCache() {
    auto& c = effects();
    std::lock_guard lk(c.mu);
    c.buffers.clear();
    c.read = nullptr;
}

void PlayEffect(std::string_view name) {
    // Keyed by base name, so "a/ui_info.mp3" and "ui_info.mp3" share one entry, and the reader is
    // asked for the base name only.
    const std::string base(baseName(name));
    BufferPtr buf;
    {
        // Held while decoding, so two threads asking for the same new sound
        // decode it once; the mixer is touched only after release.
        auto& c = effects();
        std::lock_guard lk(c.mu);
        if (auto it = c.buffers.find(base); it != c.buffers.end()) {
            buf = it->second;
        } else {
            // No failure is cached, so a missing or broken sound is read and decoded again on each
            // call.
            if (!c.read) return;
            auto codec = codecFor(AudioExtension(base));
            if (!codec) return;
            auto bytes = c.read(base);
            if (!bytes || bytes->empty()) return;
            auto decoded = DecodeToBuffer(std::move(*bytes), *codec, base);
            if (!decoded) return;
            buf = *decoded;
            c.buffers.emplace(base, buf);
        }
    }
    // buf holds its own reference, so the sound can still be added after the lock is released.
    EnginePtr e = CurrentEngine();
    if (!e || !e->mixer) return;
    e->Add(StreamAll(buf));
}

}  // namespace qv::audio

/*
 * Opens MP3, Ogg and WAV data through libsndfile's virtual I/O and streams it as stereo frames. A
 * ByteSource, either a file descriptor or an owned byte vector, answers libsndfile's length, seek,
 * read and tell callbacks through one shared position. Decoder::open checks the detected container
 * against the promised codec and records rate, channel count and precision. Stream then reads in
 * fixed chunks, folds the channels to two and clamps each value. A read error is kept and ends
 * every later Stream call.
 */
#include "audio/decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sndfile.h>
#include <unistd.h>
#include <sys/stat.h>

namespace qv::audio {

const char* CodecName(Codec c) {
    switch (c) {
        case Codec::Mp3: return "mp3";
        case Codec::Ogg: return "ogg";
        case Codec::Wav: return "wav";
    }
    return "?";
}

// Where libsndfile reads from: a file descriptor or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual sf_count_t Length() = 0;
    virtual sf_count_t Read(void* dst, sf_count_t count) = 0;
    sf_count_t Seek(sf_count_t offset, int whence) {
        // Seeking only moves pos, and reads start from it; a position past the end is allowed and
        // then reads nothing.
        sf_count_t base = whence == SEEK_CUR ? pos : whence == SEEK_END ? Length() : 0;
        sf_count_t p = base + offset;
        // A negative result is refused and leaves pos as it was.
        if (p < 0) return -1;
        pos = p;
        return pos;
    }
    sf_count_t pos = 0;
};

namespace {

class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    ~FdSource() override { ::close(fd_); }
    sf_count_t Length() override {
        struct stat st{};
        // A failed fstat reports length 0.
        return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    }
    sf_count_t Read(void* dst, sf_count_t count) override {
        sf_count_t done = 0;
        auto* p = static_cast<char*>(dst);
        while (done < count) {
            // pread reads at pos without moving the descriptor's own offset, so pos alone tracks
            // where libsndfile is.
            ssize_t r = ::pread(fd_, p + done, static_cast<std::size_t>(count - done), pos);
            if (r < 0 && errno == EINTR) continue;
            // Zero means end of file; any other error ends the read with what was read so far.
            if (r <= 0) break;
            done += r;
            pos += r;
        }
        return done;
    }

private:
    int fd_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    sf_count_t Length() override { return static_cast<sf_count_t>(bytes_.size()); }
    sf_count_t Read(void* dst, sf_count_t count) override {
        sf_count_t size = Length();
        // Past the end, including after a seek beyond it, nothing is read.
        if (pos >= size) return 0;
        sf_count_t n = std::min(count, size - pos);
        std::memcpy(dst, bytes_.data() + pos, static_cast<std::size_t>(n));
        pos += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

sf_count_t vioLength(void* u) { return static_cast<ByteSource*>(u)->Length(); }
sf_count_t vioSeek(sf_count_t off, int whence, void* u) { return static_cast<ByteSource*>(u)->Seek(off, whence); }
sf_count_t vioRead(void* dst, sf_count_t n, void* u) { return static_cast<ByteSource*>(u)->Read(dst, n); }
// Decoders only read, so a write reports nothing written.
sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vioTell(void* u) { return static_cast<ByteSource*>(u)->pos; }

// Each callback casts the user pointer back to ByteSource; open passes the source itself as that
// pointer.
SF_VIRTUAL_IO kVio = {vioLength, vioSeek, vioRead, vioWrite, vioTell};

// The container libsndfile found must be the one the name promised: an Ogg
// file renamed .mp3 is refused like any other file the MP3 decoder cannot read.
bool containerMatches(Codec codec, int format) {
    // Only the container part of the format is compared; the encoding inside it is ignored.
    const int major = format & SF_FORMAT_TYPEMASK;
    switch (codec) {
        case Codec::Mp3: return major == SF_FORMAT_MPEG;
        case Codec::Ogg: return major == SF_FORMAT_OGG;
        case Codec::Wav: return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    }
    return false;
}

// Bytes per sample, used for the buffer's quantisation; formats not listed count as 2.
int precisionOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 2;  // 16-bit PCM, ADPCM, MP3, Vorbis
    }
}

// Decoded values outside -1..1 (float files, broken streams) would reach the
// speakers at full scale or worse; NaN would poison every sum after it.
double sane(double v) {
    if (v >= -1.0 && v <= 1.0) return v;
    if (std::isnan(v)) return 0.0;
    return v > 0 ? 1.0 : -1.0;
}

}  // namespace

Result<std::shared_ptr<Decoder>> Decoder::OpenFd(int fd, Codec codec, std::string name) {
    return open(std::make_unique<FdSource>(fd), codec, std::move(name));
}

Result<std::shared_ptr<Decoder>> Decoder::OpenMemory(std::vector<std::uint8_t> bytes, Codec codec,
                                                      std::string name) {
    return open(std::make_unique<MemorySource>(std::move(bytes)), codec, std::move(name));
}

Result<std::shared_ptr<Decoder>> Decoder::open(std::unique_ptr<ByteSource> src, Codec codec, std::string name) {
    std::shared_ptr<Decoder> d(new Decoder());
    d->src_ = std::move(src);
    d->name_ = std::move(name);
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&kVio, SFM_READ, &info, d->src_.get());
    // With a null handle, sf_strerror reports the most recent open failure.
    if (!sf) return Fail("{}: {}: {}", CodecName(codec), d->name_, sf_strerror(nullptr));
    d->sf_ = sf;  // from here the destructor closes it
    // On every failed return from here, d is dropped and its destructor closes the handle and the
    // source.
    if (!containerMatches(codec, info.format)) {
        const char* what = codec == Codec::Mp3 ? "an MP3" : codec == Codec::Ogg ? "an Ogg" : "a WAV";
        return Fail("{}: {}: not {} file", CodecName(codec), d->name_, what);
    }
    if (info.channels < 1 || info.samplerate < 1) {
        return Fail("{}: {}: invalid format ({} channels, {} Hz)", CodecName(codec), d->name_, info.channels,
                    info.samplerate);
    }
    d->channels_ = info.channels;
    // Streams of unknown length report the largest count; say 0 instead.
    d->frames_ = info.frames == SF_COUNT_MAX ? 0 : std::max<sf_count_t>(info.frames, 0);
    // At most two channels are reported, since Stream hands out stereo frames.
    d->format_ = Format{info.samplerate, std::min(info.channels, 2), precisionOf(info.format)};
    // The scratch holds about 4096 samples whatever the channel count: 2048 frames for stereo, 682
    // for 6 channels (4092 samples). It never goes below 16 frames, so 300 channels take 4800
    // samples.
    d->chunk_ = std::max<std::size_t>(16, 4096 / static_cast<std::size_t>(info.channels));
    d->tmp_.resize(d->chunk_ * static_cast<std::size_t>(info.channels));
    return d;
}

Decoder::~Decoder() { Close(); }

void Decoder::Close() {
    if (sf_) {
        sf_close(sf_);
        sf_ = nullptr;
    }
    // The source is released after sf_close because libsndfile holds a pointer to it until then.
    src_.reset();
}

Result<> Decoder::Seek(std::int64_t p) {
    if (!sf_) return Fail("{}: seek on a closed stream", name_);
    // Requests are clamped to 0..frames_; with an unknown length frames_ is 0, so every seek goes
    // to the start.
    p = std::clamp<std::int64_t>(p, 0, frames_);
    sf_count_t r = sf_seek(sf_, p, SEEK_SET);
    if (r < 0) return Fail("{}: seek to {}: {}", name_, p, sf_strerror(sf_));
    pos_ = r;
    return {};
}

StreamResult Decoder::Stream(std::span<Frame> out) {
    // A stored error makes every later call return empty and finished.
    if (!sf_ || err_) return {0, false};
    std::size_t filled = 0;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    while (filled < out.size()) {
        const std::size_t want = std::min(out.size() - filled, chunk_);
        sf_count_t got = sf_readf_double(sf_, tmp_.data(), static_cast<sf_count_t>(want));
        // Zero frames is the end of the stream unless libsndfile reports an error, which is then
        // kept.
        if (got <= 0) {
            if (sf_error(sf_) != SF_ERR_NO_ERROR) err_ = Error(fmt::format("{}: {}", name_, sf_strerror(sf_)));
            return {filled, false};
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const double* s = &tmp_[i * ch];
            double l = sane(s[0]);
            // Channels past the second are dropped; a mono source is copied to both sides.
            double r = ch > 1 ? sane(s[1]) : l;
            out[filled + i] = {l, r};
        }
        filled += static_cast<std::size_t>(got);
        pos_ += got;
        if (static_cast<std::size_t>(got) < want) {
            // libsndfile reads whole requests unless the stream has ended.
            if (sf_error(sf_) != SF_ERR_NO_ERROR) err_ = Error(fmt::format("{}: {}", name_, sf_strerror(sf_)));
            return {filled, false};
        }
    }
    return {filled, true};
}

}  // namespace qv::audio

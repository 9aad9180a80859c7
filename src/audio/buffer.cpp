/*
 * Stores frames as floats quantised to the format's precision, and lets streamers read back any
 * range of them. Loading appends through Append or AppendFrom. StreamRange and StreamAll then hand
 * out readers that share the buffer by pointer, each with its own position.
 */
#include "audio/buffer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::audio {

SampleBuffer::SampleBuffer(Format f) : format_(f) {
    // Steps per unit are the largest signed value of that width: 127 for 1 byte, 32767 for 2,
    // 8388607 for 3.
    if (f.precision >= 1 && f.precision <= 3) scale_ = std::ldexp(1.0, 8 * f.precision - 1) - 1.0;
}

float SampleBuffer::quantise(double v) const {
    // The negated test also catches NaN, which becomes silence instead of -1.
    if (!(v >= -1.0)) v = std::isnan(v) ? 0.0 : -1.0;
    if (v > 1.0) v = 1.0;
    // Rounds to the nearest step: 0.5 at one byte is round(63.5) / 127 = 64 / 127, about 0.504.
    if (scale_ > 0) v = std::round(v * scale_) / scale_;
    return static_cast<float>(v);
}

Frame SampleBuffer::At(std::size_t i) const {
    if (channels() == 1) {
        double v = samples_[i];
        return {v, v};
    }
    // Stereo samples are interleaved, left at 2i and right at 2i + 1.
    return {samples_[2 * i], samples_[2 * i + 1]};
}

void SampleBuffer::Append(std::span<const Frame> frames) {
    // Grown geometrically: an exact reserve per block would copy the whole
    // buffer on every append, quadratic in the sound's length.
    const std::size_t need = samples_.size() + frames.size() * channels();
    if (need > samples_.capacity()) samples_.reserve(std::max(need, 2 * samples_.capacity()));
    for (const Frame& f : frames) {
        samples_.push_back(quantise(f[0]));
        if (channels() == 2) samples_.push_back(quantise(f[1]));
    }
}

void SampleBuffer::AppendFrom(Streamer& src, std::size_t maxFrames) {
    std::array<Frame, 1024> block;
    std::size_t got = 0;
    int idle = 0;
    while (got < maxFrames) {
        std::size_t want = std::min(block.size(), maxFrames - got);
        StreamResult r = src.Stream(std::span(block).first(want));
        Append(std::span<const Frame>(block.data(), r.n));
        got += r.n;
        if (!r.more) break;
        // Counts consecutive empty reads; any frame resets the count.
        idle = r.n == 0 ? idle + 1 : 0;
        if (idle > 64) break;
    }
}

namespace {

class BufferStreamer final : public Streamer {
public:
    BufferStreamer(BufferPtr b, std::size_t from, std::size_t to) : buf_(std::move(b)), pos_(from), end_(to) {}

    StreamResult Stream(std::span<Frame> out) override {
        std::size_t n = std::min(out.size(), end_ - pos_);
        for (std::size_t i = 0; i < n; ++i) out[i] = buf_->At(pos_ + i);
        pos_ += n;
        return {n, pos_ < end_};
    }

private:
    BufferPtr buf_;
    std::size_t pos_;
    std::size_t end_;
};

}  // namespace

StreamerPtr StreamRange(BufferPtr buffer, std::size_t from, std::size_t to) {
    if (!buffer) return nullptr;
    to = std::min(to, buffer->Len());
    // Clamping from to to keeps end_ - pos_ from wrapping: on a buffer of 100 frames, 150..200
    // gives an empty streamer at 100.
    from = std::min(from, to);
    return std::make_shared<BufferStreamer>(std::move(buffer), from, to);
}

StreamerPtr StreamAll(BufferPtr buffer) {
    if (!buffer) return nullptr;
    std::size_t len = buffer->Len();
    return StreamRange(std::move(buffer), 0, len);
}

}  // namespace qv::audio

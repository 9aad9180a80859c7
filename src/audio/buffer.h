#pragma once
// In-memory sample buffer: decoded frames at a stated format, immutable once
// loaded, so any number of streamers may play it at the same time.
#include <cstddef>
#include <memory>
#include <vector>

#include "audio/streamer.h"

namespace qv::audio {

class SampleBuffer {
public:
    // numChannels is 1 or 2 (anything else is treated as 2); precision is
    // bytes per sample: 1..3 quantise what is stored, 4 or more keep floats.
    explicit SampleBuffer(Format f);

    const Format& format() const { return format_; }
    std::size_t Len() const { return samples_.size() / channels(); }
    Frame At(std::size_t i) const;

    // Appends frames at the buffer's precision (clamped to -1..1). Only while
    // loading, before the buffer is shared.
    void Append(std::span<const Frame> frames);
    // Appends everything src produces, at most maxFrames.
    void AppendFrom(Streamer& src, std::size_t maxFrames = SIZE_MAX);

private:
    std::size_t channels() const { return format_.numChannels == 1 ? 1 : 2; }
    float quantise(double v) const;

    Format format_;
    double scale_ = 0;  // quantisation steps per unit, 0 for floats
    std::vector<float> samples_;
};

using BufferPtr = std::shared_ptr<const SampleBuffer>;

// A streamer over frames [from, to) of buffer (clamped to its length).
StreamerPtr StreamRange(BufferPtr buffer, std::size_t from, std::size_t to);
// A streamer over the whole buffer.
StreamerPtr StreamAll(BufferPtr buffer);

}  // namespace qv::audio

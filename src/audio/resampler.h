#pragma once
// Sample-rate conversion over the speexdsp resampler. Songs and music use
// quality 4, in-memory samples quality 3. The output has the length of the
// input at the new rate (rounded to a frame): the filter's delay is skipped
// at the start and flushed at the end.
#include <cstdint>
#include <vector>

#include "audio/streamer.h"

struct SpeexResamplerState_;

namespace qv::audio {

inline constexpr int kQualitySong = 4;
inline constexpr int kQualitySample = 3;

class Resampler final : public Streamer {
public:
    static Result<std::shared_ptr<Resampler>> New(StreamerPtr src, int quality, int fromRate, int toRate);
    ~Resampler() override;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return src_->Err(); }

private:
    Resampler(StreamerPtr src, SpeexResamplerState_* st, int fromRate, int toRate);
    std::int64_t target() const;

    static constexpr std::size_t kChunk = 512;  // frames per pull and per conversion step

    StreamerPtr src_;
    SpeexResamplerState_* st_;
    std::int64_t fromRate_;
    std::int64_t toRate_;
    std::vector<Frame> srcTmp_;
    std::vector<float> in_;   // interleaved input awaiting conversion
    std::vector<float> out_;  // interleaved converted frames
    std::size_t inPos_ = 0;
    std::size_t inLen_ = 0;
    std::int64_t inTotal_ = 0;
    std::int64_t outTotal_ = 0;
    int drainFeeds_ = 0;
    int maxDrainFeeds_ = 0;
    bool srcDone_ = false;
    bool finished_ = false;
};

// src converted from fromRate to toRate; src itself when the rates match.
Result<StreamerPtr> Resample(StreamerPtr src, int quality, int fromRate, int toRate);

}  // namespace qv::audio

/*
 * Wraps a stereo source in a speexdsp resampler. New checks the rates and builds the filter state,
 * which the Resampler then owns. Stream pulls kChunk-frame blocks from the source and converts
 * them. Once the source ends, Stream feeds blocks of zeros until the output reaches the input's
 * length at the new rate.
 */
#include "audio/resampler.h"

#include <algorithm>

#include <speex/speex_resampler.h>

namespace qv::audio {

Result<std::shared_ptr<Resampler>> Resampler::New(StreamerPtr src, int quality, int fromRate, int toRate) {
    if (!src) return Fail("resample: no source stream");
    if (fromRate <= 0 || toRate <= 0) return Fail("resample: invalid rates {} -> {}", fromRate, toRate);
    // Qualities outside speexdsp's 0 to 10 are clamped rather than refused; the state is always
    // two channels, one per Frame slot.
    quality = std::clamp(quality, 0, 10);
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(2, static_cast<spx_uint32_t>(fromRate),
                                                   static_cast<spx_uint32_t>(toRate), quality, &err);
    if (!st) return Fail("resample: {}", speex_resampler_strerror(err));
    // Drop the filter's leading zeros so output frame k lines up with input
    // time k / toRate.
    speex_resampler_skip_zeros(st);
    return std::shared_ptr<Resampler>(new Resampler(std::move(src), st, fromRate, toRate));
}

Resampler::Resampler(StreamerPtr src, SpeexResamplerState_* st, int fromRate, int toRate)
    : src_(std::move(src)), st_(st), fromRate_(fromRate), toRate_(toRate) {
    srcTmp_.resize(kChunk);
    in_.resize(2 * kChunk);
    // out_ holds 2 * kChunk frames (outCap in Stream), leaving room for a chunk converted to a
    // higher rate.
    out_.resize(2 * kChunk * 2);
    // Enough zeros to push the filter's whole delay out, with a margin.
    int latency = speex_resampler_get_input_latency(st_);
    // Example: an input latency of 48 frames gives 48 / 512 + 8 = 8 zero feeds.
    maxDrainFeeds_ = latency / static_cast<int>(kChunk) + 8;
}

Resampler::~Resampler() { speex_resampler_destroy(st_); }

// Input frames so far at the output rate, rounded to nearest: 1000 frames from 44100 to 48000 Hz
// give (48000000 + 22050) / 44100 = 1088.
std::int64_t Resampler::target() const { return (inTotal_ * toRate_ + fromRate_ / 2) / fromRate_; }

StreamResult Resampler::Stream(std::span<Frame> out) {
    if (finished_) return {0, false};
    const std::size_t outCap = out_.size() / 2;
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (inPos_ == inLen_) {
            inPos_ = inLen_ = 0;
            if (!srcDone_) {
                StreamResult r = src_->Stream(std::span(srcTmp_));
                const std::size_t n = std::min(r.n, kChunk);
                for (std::size_t i = 0; i < n; ++i) {
                    in_[2 * i] = static_cast<float>(srcTmp_[i][0]);
                    in_[2 * i + 1] = static_cast<float>(srcTmp_[i][1]);
                }
                inLen_ = n;
                inTotal_ += static_cast<std::int64_t>(n);
                if (!r.more) srcDone_ = true;
                if (n == 0 && !srcDone_) break;  // the source has nothing right now
                continue;
            }
            // Draining stops once the output has reached its expected length, or after
            // maxDrainFeeds_ zero blocks if the filter never yields it.
            if (outTotal_ >= target() || ++drainFeeds_ > maxDrainFeeds_) {
                finished_ = true;
                break;
            }
            std::fill(in_.begin(), in_.end(), 0.0f);
            inLen_ = kChunk;
        }
        spx_uint32_t inN = static_cast<spx_uint32_t>(inLen_ - inPos_);
        std::size_t want = std::min(out.size() - produced, outCap);
        // After the source ends, output is capped at target(), which cuts off the flushed tail.
        if (srcDone_) {
            std::int64_t left = target() - outTotal_;
            if (left <= 0) {
                finished_ = true;
                break;
            }
            want = std::min<std::size_t>(want, static_cast<std::size_t>(left));
        }
        spx_uint32_t outN = static_cast<spx_uint32_t>(want);
        // speexdsp sets inN to the input frames it consumed and outN to the frames it wrote;
        // unconsumed input stays in in_ for the next pass.
        speex_resampler_process_interleaved_float(st_, in_.data() + 2 * inPos_, &inN, out_.data(), &outN);
        inPos_ += inN;
        for (std::size_t i = 0; i < outN; ++i) {
            out[produced + i] = {out_[2 * i], out_[2 * i + 1]};
        }
        produced += outN;
        outTotal_ += outN;
        if (inN == 0 && outN == 0) break;  // no progress; try again on the next pull
    }
    return {produced, !finished_};
}

Result<StreamerPtr> Resample(StreamerPtr src, int quality, int fromRate, int toRate) {
    if (!src) return Fail("resample: no source stream");
    // Non-positive rates fall through to New, which reports them.
    if (fromRate == toRate && fromRate > 0) return src;
    auto r = Resampler::New(std::move(src), quality, fromRate, toRate);
    if (!r) return Fail(r.error());
    return StreamerPtr(std::move(*r));
}

}  // namespace qv::audio

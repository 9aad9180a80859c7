#pragma once
// A song stand-in: a constant frame for a number of frames, then the end.
#include <algorithm>
#include <cstdint>

#include "audio/streamer.h"

namespace qv::testsupport {

class ConstStream final : public audio::Streamer {
public:
    ConstStream(double v, std::int64_t frames) : v_(v), left_(frames) {}
    audio::StreamResult Stream(std::span<audio::Frame> out) override {
        std::size_t n = std::min<std::size_t>(out.size(), std::size_t(std::max<std::int64_t>(left_, 0)));
        for (std::size_t i = 0; i < n; ++i) out[i] = {v_, v_};
        left_ -= std::int64_t(n);
        return {n, left_ > 0};
    }

private:
    double v_;
    std::int64_t left_;
};

}  // namespace qv::testsupport

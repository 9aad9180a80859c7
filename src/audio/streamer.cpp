#include "audio/streamer.h"

#include <algorithm>
#include <cmath>

namespace qv::audio {
namespace {

void zero(std::span<Frame> out) { std::fill(out.begin(), out.end(), Frame{0.0, 0.0}); }

}  // namespace

double VolumeEffect::Gain() const {
    if (silent) return 0.0;
    return std::pow(base, volume);
}

StreamResult VolumeEffect::Stream(std::span<Frame> out) {
    if (!streamer) return {0, false};
    StreamResult r = streamer->Stream(out);
    const double g = Gain();
    for (std::size_t i = 0; i < r.n; ++i) {
        out[i][0] *= g;
        out[i][1] *= g;
    }
    return r;
}

StreamResult PauseControl::Stream(std::span<Frame> out) {
    if (!streamer) return {0, false};
    if (paused) {
        zero(out);
        return {out.size(), true};
    }
    return streamer->Stream(out);
}

StreamResult Sequence::Stream(std::span<Frame> out) {
    std::size_t filled = 0;
    while (filled < out.size() && current_ < parts_.size()) {
        StreamResult r = parts_[current_]->Stream(out.subspan(filled));
        filled += r.n;
        if (!r.more) {
            ++current_;
            continue;
        }
        // A short read from a part that is not done: give back what we have
        // rather than spin on it.
        if (filled < out.size()) break;
    }
    // A final step (a callback) may be reached only on the next call; report
    // "more" until every part has been pulled to its end.
    return {filled, current_ < parts_.size()};
}

const Error* Sequence::Err() const {
    for (auto& p : parts_) {
        if (const Error* e = p->Err()) return e;
    }
    return nullptr;
}

StreamResult CallbackStreamer::Stream(std::span<Frame>) {
    if (!done_) {
        done_ = true;
        if (fn_) fn_();
    }
    return {0, false};
}

StreamResult Silence::Stream(std::span<Frame> out) {
    if (left_ == 0) return {0, false};
    std::size_t n = out.size();
    if (left_ > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(left_));
    zero(out.first(n));
    if (left_ > 0) left_ -= static_cast<long long>(n);
    return {n, left_ != 0};
}

std::vector<Frame> ReadAll(Streamer& src, std::size_t maxFrames) {
    std::vector<Frame> all;
    std::array<Frame, 1024> block;
    int idle = 0;
    while (all.size() < maxFrames) {
        std::size_t want = std::min(block.size(), maxFrames - all.size());
        StreamResult r = src.Stream(std::span(block).first(want));
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(r.n));
        if (!r.more) break;
        // A source that keeps returning nothing while claiming more is stuck.
        idle = r.n == 0 ? idle + 1 : 0;
        if (idle > 64) break;
    }
    return all;
}

}  // namespace qv::audio

#include "audio/mixer.h"

#include <algorithm>

namespace qv::audio {

Mixer::Mixer() {
    streamers_.reserve(kCapacity);
    ended_.reserve(kCapacity);
    tmp_.resize(512);
}

bool Mixer::TryPost(StreamerPtr& s) { return s && inbox_.TryPush(s); }

void Mixer::CollectEnded() {
    StreamerPtr s;
    while (outbox_.TryPop(s)) s.reset();
}

void Mixer::takeQueued() {
    StreamerPtr s;
    while (streamers_.size() < streamers_.capacity() && inbox_.TryPop(s)) streamers_.push_back(std::move(s));
}

void Mixer::handBackEnded() {
    while (!ended_.empty() && outbox_.TryPush(ended_.back())) ended_.pop_back();  // pops an empty pointer
}

void Mixer::Add(StreamerPtr s) {
    Collect();
    // Queued ones first; growing here is fine, this is not the device thread.
    StreamerPtr q;
    while (inbox_.TryPop(q)) streamers_.push_back(std::move(q));
    if (s) streamers_.push_back(std::move(s));
    if (ended_.capacity() < streamers_.capacity()) ended_.reserve(streamers_.capacity());
}

bool Mixer::Remove(const Streamer* s) {
    Add(nullptr);  // a streamer still queued is found too
    auto it = std::find_if(streamers_.begin(), streamers_.end(), [&](auto& p) { return p.get() == s; });
    if (it == streamers_.end()) return false;
    streamers_.erase(it);
    return true;
}

void Mixer::Clear() {
    Add(nullptr);
    streamers_.clear();
    ended_.clear();
}

void Mixer::Collect() {
    ended_.clear();
    CollectEnded();
}

void Mixer::reserveFor(std::size_t frames) {
    if (tmp_.size() < frames) tmp_.resize(frames);
}

StreamResult Mixer::Stream(std::span<Frame> out) {
    std::fill(out.begin(), out.end(), Frame{0.0, 0.0});
    handBackEnded();
    takeQueued();
    if (streamers_.empty()) return {out.size(), true};
    reserveFor(out.size());
    std::span<Frame> tmp(tmp_.data(), out.size());

    std::size_t keep = 0;
    for (std::size_t i = 0; i < streamers_.size(); ++i) {
        StreamResult r = streamers_[i]->Stream(tmp);
        const std::size_t n = std::min(r.n, out.size());
        for (std::size_t j = 0; j < n; ++j) {
            out[j][0] += tmp[j][0];
            out[j][1] += tmp[j][1];
        }
        // An ended streamer with nowhere to go stays (silent) until there is
        // room, rather than be freed here.
        bool ended = !r.more && ended_.size() < ended_.capacity();
        if (!ended) {
            if (keep != i) streamers_[keep] = std::move(streamers_[i]);
            ++keep;
        } else {
            ended_.push_back(std::move(streamers_[i]));
        }
    }
    // The tail holds only moved-from (empty) pointers; erasing frees nothing.
    streamers_.erase(streamers_.begin() + static_cast<std::ptrdiff_t>(keep), streamers_.end());
    handBackEnded();
    return {out.size(), true};
}

}  // namespace qv::audio

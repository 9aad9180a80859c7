#pragma once
// Sums every streamer added to it. A streamer is dropped as soon as it
// reports that it has no more frames; the mixer itself never ends and yields
// silence while empty.
#include <vector>

#include "audio/streamer.h"

namespace qv::audio {

class Mixer final : public Streamer {
public:
    Mixer();

    // When the mixer is being pulled by a device, call these with the
    // backend lock held (AudioEngine::Add does that).
    void Add(StreamerPtr s);
    // Detaches s if present (a stopped preview, say); true when it was there.
    bool Remove(const Streamer* s);
    void Clear();
    // Frees streamers that ended during Stream. Add does this too.
    void Collect();
    std::size_t Len() const { return streamers_.size(); }

    StreamResult Stream(std::span<Frame> out) override;

private:
    void reserveFor(std::size_t frames);

    std::vector<StreamerPtr> streamers_;
    // Ended streamers wait here so that their memory is released on the
    // thread that adds, not on the device thread. Its capacity always covers
    // streamers_, so moving into it never allocates.
    std::vector<StreamerPtr> ended_;
    std::vector<Frame> tmp_;
};

}  // namespace qv::audio

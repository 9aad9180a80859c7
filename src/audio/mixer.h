#pragma once
// Sums every streamer added to it. A streamer is dropped as soon as it
// reports that it has no more frames; the mixer itself never ends and yields
// silence while empty.
//
// Sounds reach a running mixer through Post, a lock-free queue the pulling
// (device) thread empties at the start of each pull; streamers that ended
// leave through another queue and are released by CollectEnded on whatever
// thread calls it, never on the device thread.
#include <vector>

#include "audio/queue.h"
#include "audio/streamer.h"

namespace qv::audio {

class Mixer final : public Streamer {
public:
    // Streamers playing at once before the device thread waits for room.
    static constexpr std::size_t kCapacity = 256;

    Mixer();

    // Any thread, no lock: s starts at the next pull. False (s kept) when
    // the queue is full, i.e. nothing is pulling the mixer.
    bool TryPost(StreamerPtr& s);
    // Releases streamers that ended; any thread but the pulling one.
    void CollectEnded();

    // When the mixer is being pulled by a device, call these with the
    // backend lock held. Add takes the queued streamers in first, so the
    // order of sounds is kept.
    void Add(StreamerPtr s);
    // Detaches s if present (a stopped preview, say); true when it was there.
    bool Remove(const Streamer* s);
    void Clear();
    // Frees streamers that ended during Stream. Add does this too.
    void Collect();
    // Streamers playing or queued to play.
    std::size_t Len() const { return streamers_.size() + inbox_.SizeApprox(); }

    StreamResult Stream(std::span<Frame> out) override;

private:
    void reserveFor(std::size_t frames);
    // Device side: queued streamers in while there is room.
    void takeQueued();
    // Ended streamers out to the releasing side, as far as there is room.
    void handBackEnded();

    std::vector<StreamerPtr> streamers_;
    // Ended streamers the queue had no room for yet. Its capacity always
    // covers streamers_, so moving into it never allocates.
    std::vector<StreamerPtr> ended_;
    std::vector<Frame> tmp_;
    BoundedQueue<StreamerPtr, kCapacity> inbox_;
    BoundedQueue<StreamerPtr, kCapacity> outbox_;
};

}  // namespace qv::audio

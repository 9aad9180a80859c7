/*
 * Implements the small helpers behind PlayState: judgement names, the closable song stream, kiai
 * beat runs walked by a cursor, an open-position set with skip links, and saturating integer
 * arithmetic for times read from files.
 */
#include "game/play/state.h"

#include <cmath>
#include <limits>

#include "audio/decoder.h"

namespace qv::play {

const char* JudgeKindName(JudgeKind k) {
    switch (k) {
        case JudgePerfect: return "Perfect";
        case JudgeGood: return "Good";
        case JudgeMiss: return "Miss";
    }
    return "Miss";
}

audio::StreamResult SongStream::Stream(std::span<audio::Frame> out) {
    // Once closed, or without a source, every pull reports zero frames.
    if (closed_ || !src_) return {0, false};
    return src_->Stream(out);
}

void CloseSongSource(audio::StreamerPtr src) {
    if (auto d = std::dynamic_pointer_cast<audio::Decoder>(src)) d->Close();
}

void SongStream::ReleaseSource(const std::function<void(audio::StreamerPtr)>& release) {
    // Only a closed stream gives up its source, since while open the device thread may still read
    // it.
    if (!closed_ || !src_) return;
    if (release) release(std::move(src_));
    else CloseSongSource(std::move(src_));
    src_.reset();
}

// ---- KiaiBeats ----

void KiaiBeats::Clear() {
    runs_.clear();
    Rewind();
}

void KiaiBeats::AddRun(std::int64_t start, std::int64_t step, std::int64_t end) {
    if (step < 1 || end <= start) return;
    runs_.push_back({start, step, end});
    // Only the first run rewinds the cursor, so runs added later do not move a walk already under
    // way.
    if (runs_.size() == 1) Rewind();
}

void KiaiBeats::Rewind() {
    run_ = 0;
    next_ = runs_.empty() ? 0 : runs_[0].start;
}

bool KiaiBeats::Peek(std::int64_t& ms) const {
    if (run_ >= runs_.size()) return false;
    ms = next_;
    return true;
}

void KiaiBeats::Pop() {
    if (run_ >= runs_.size()) return;
    const Run& r = runs_[run_];
    // The walk stays in the run while another step lands before the exclusive end; with start
    // 1000, step 400 and end 2000 it gives 1000, 1400 and 1800, then 2000 - 1800 = 200 is not
    // above 400, so it moves on.
    if (SubSat(r.end, next_) > r.step) {
        next_ += r.step;
        return;
    }
    ++run_;
    if (run_ < runs_.size()) next_ = runs_[run_].start;
}

std::vector<std::int64_t> KiaiBeats::Expand(std::size_t limit) const {
    // A copy is walked, so the live cursor does not move.
    KiaiBeats copy = *this;
    copy.Rewind();
    std::vector<std::int64_t> out;
    std::int64_t v;
    while (out.size() < limit && copy.Peek(v)) {
        out.push_back(v);
        copy.Pop();
    }
    return out;
}

// ---- OpenSet ----

void OpenSet::Reset(std::size_t n) {
    // The extra slot n points to itself, so From stops there when every position is closed.
    next_.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) next_[i] = std::uint32_t(i);
}

std::size_t OpenSet::From(std::size_t p) {
    if (next_.empty()) return 0;
    if (p >= next_.size()) return next_.size() - 1;
    // Path halving: each visited link is pointed two ahead; with 0 to 2 closed, From(0) sets
    // next[0] to 2, then next[2] to 3, and returns 3.
    while (next_[p] != p) {
        std::uint32_t up = next_[next_[p]];
        next_[p] = up;
        p = up;
    }
    return p;
}

// ---- arithmetic ----

std::int64_t AddSat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // The sign of b gives the direction: only a positive b can overflow upward.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::int64_t SubSat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Subtracting a negative b can only overflow upward.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::int64_t TruncSat(double v) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (std::isnan(v)) return 0;
    // Clamping first keeps the conversion below defined, since converting an out-of-range double
    // to int64 is undefined.
    if (v >= kLimit) return std::int64_t(1) << 62;
    if (v <= -kLimit) return -(std::int64_t(1) << 62);
    return std::int64_t(v);
}

}  // namespace qv::play

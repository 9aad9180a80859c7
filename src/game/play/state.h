#pragma once
// The play state group: everything one play keeps between ticks, from the
// song chain and the two clocks to the score, the effects and the autoplay
// bookkeeping. The rules that run a play are free functions over it (clock,
// judge, sliders, autoplay, start, tick); none of them needs a window or a
// sound device, so the game, the headless runner and the tests share them.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/streamer.h"
#include "audio/tracker.h"
#include "beatmap/beatmap.h"
#include "core/clock.h"

namespace qv::play {

using namespace std::chrono_literals;

enum JudgeKind : std::uint8_t { JudgePerfect = 0, JudgeGood = 1, JudgeMiss = 2 };

// "Perfect", "Good", "Miss".
const char* JudgeKindName(JudgeKind k);

struct Judgement {
    JudgeKind Kind = JudgeMiss;
    std::int64_t DeltaMs = 0;  // note time minus judgement clock
    std::int64_t Points = 0;
    TimePoint At{};
};

// Offset of one circle hit: positive when the press was early.
struct TimingOffset {
    std::int64_t Offset = 0;
    TimePoint Time{};
};

// Flash of a hit circle; drawing fades and expires it.
struct HitEffect {
    double X = 0;
    TimePoint Time{};
    qv::Duration Duration = 300ms;
    beatmap::Color Color;
};

// Flash of a slider let go or finished.
struct SliderHoldEffect {
    double X = 0;
    TimePoint Released{};
    qv::Duration Duration = 300ms;
    beatmap::Color Color;
};

// The last N values, oldest first; pushing a full list drops the oldest.
// Fixed storage, so a play never allocates for it.
template <class T, std::size_t N>
class Recent {
public:
    void push_back(const T& v) {
        items_[(head_ + count_) % N] = v;
        if (count_ < N) ++count_;
        else head_ = (head_ + 1) % N;
    }
    void clear() { head_ = count_ = 0; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    static constexpr std::size_t capacity() { return N; }
    const T& operator[](std::size_t i) const { return items_[(head_ + i) % N]; }
    const T& back() const { return (*this)[count_ - 1]; }

private:
    std::array<T, N> items_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// The song as the chain sees it: the decoded stream, closable. Closing makes
// the chain behind it see the end of the song. Close it under the engine's
// backend lock while it is in the mixer (a flag, quick); then release the
// decoder and its memory with ReleaseSource after the lock is let go.
class SongStream final : public audio::Streamer {
public:
    explicit SongStream(audio::StreamerPtr src) : src_(std::move(src)) {}
    audio::StreamResult Stream(std::span<audio::Frame> out) override;
    const Error* Err() const override { return src_ ? src_->Err() : nullptr; }
    // Later pulls return the end.
    void Close() { closed_ = true; }
    // After Close, outside the lock: the device thread no longer reads the
    // source, so the decoder is closed and freed here, or handed to release
    // to be freed elsewhere (a song read whole into memory takes a while).
    void ReleaseSource(const std::function<void(audio::StreamerPtr)>& release = nullptr);
    bool Closed() const { return closed_; }

private:
    audio::StreamerPtr src_;
    bool closed_ = false;
};

// Closes a song's source (its decoder and file) and frees it; any thread
// once the device no longer reads it.
void CloseSongSource(audio::StreamerPtr src);

// Raised on the device thread when the chain reaches its end-of-song step;
// the game thread takes it up at its next tick.
struct SongEndSignal {
    std::atomic<bool> fired{false};
};

// What the end-of-song step records: the values of the play it belongs to.
struct PlayRecord {
    std::uint64_t generation = 0;  // which play (counts starts)
    std::string mapPath;
    std::int64_t score = 0;
    int perfect = 0, good = 0, miss = 0;
    std::int64_t combo = 0;
    bool autoplay = false;  // also set for a watched replay: neither is recorded
};

// A song closed while it played: its step will still run, and must record
// the values that play had when it was closed.
struct PendingSongEnd {
    std::shared_ptr<SongEndSignal> signal;
    PlayRecord record;
};

// Beats at which the kiai pulse fires, in the order they are due. Kept as
// runs (start, start + step, ... below end) and walked with a cursor, so a
// long kiai section costs no memory and the per-tick check is one compare.
class KiaiBeats {
public:
    struct Run {
        std::int64_t start = 0;
        std::int64_t step = 0;  // >= 1
        std::int64_t end = 0;   // exclusive, > start
    };

    void Clear();
    void AddRun(std::int64_t start, std::int64_t step, std::int64_t end);
    // The next beat not yet fired; false when all have fired.
    bool Peek(std::int64_t& ms) const;
    void Pop();
    // Back to the first beat.
    void Rewind();
    // The whole list (at most limit beats), for inspection.
    std::vector<std::int64_t> Expand(std::size_t limit = 1 << 20) const;

private:
    std::vector<Run> runs_;
    std::size_t run_ = 0;
    std::int64_t next_ = 0;
};

// Positions 0..n-1, each open until closed; walks only the open ones
// (path-halving skip links, so closed runs are crossed once).
class OpenSet {
public:
    void Reset(std::size_t n);
    // First open position at or after p; n when none.
    std::size_t From(std::size_t p);
    void Close(std::size_t p) { next_[p] = std::uint32_t(p + 1); }

private:
    std::vector<std::uint32_t> next_;
};

// Indexes over the notes, built at play start, that let every pass visit
// only the notes it can act on. The passes keep the results of visiting the
// whole list in order; a tick's cost depends on the notes around the clock,
// not on the length of the beatmap.
struct NoteIndex {
    std::vector<std::int64_t> endTime;      // per note: slider end, circle time
    std::vector<std::uint32_t> circles;     // note indices of circles, in order
    std::vector<std::uint32_t> sliders;     // note indices of sliders, in order
    std::vector<std::uint32_t> kindPos;     // per note: its position in circles or sliders
    std::vector<std::uint32_t> byEnd;       // sliders by (end time, index)
    std::size_t circleCursor = 0;           // circles before it are judged
    std::size_t endCursor = 0;              // byEnd before it are judged
    OpenSet openSliders;                    // positions in `sliders` not judged
    std::vector<std::uint32_t> held;        // sliders with IsActive, ascending
    std::size_t windowLo = 0;               // first note with Time > clock - hitGood
    std::size_t judged = 0;                 // notes with Hit set
    std::vector<std::uint32_t> scratch;     // reused by the slider end pass
};

// One input of a play as the judgement takes it: a play key going down or
// up, or the cursor moving. `us` is its song time (the tracker's time, the
// offsets not added) in microseconds; `step` is the judgement step (a
// judgement-clock millisecond) in which it is applied. A play is judged
// step by step, and a step depends only on the inputs applied in it and
// before it, so the same inputs give the same play however the ticks fell.
// A tick whose clock has not passed the last step still applies its keys at
// once, in a further run of that step: `rerun` counts those runs (0: the
// step's own run).
struct InputEvent {
    enum Kind : std::uint8_t { K1Down, K1Up, K2Down, K2Up, Cursor };
    std::int64_t us = 0;
    std::int64_t step = 0;
    Kind kind = K1Down;
    double x = 0;  // Cursor: playfield x
    std::uint32_t rerun = 0;
};

// One judgement as the headless runner reports it.
struct JudgementRecord {
    std::size_t note = 0;  // index in Notes
    Judgement j;
};

// One play's state, by concern. The rules (clock, judge, sliders, autoplay,
// start, tick) run over the whole of it; drawing reads it as const and
// writes only its DisplayState part.

// The song chain in the mixer and the clocks read from it.
struct SongClockState {
    // ---- song chain ----
    std::shared_ptr<SongStream> streamer;  // null once closed
    std::shared_ptr<audio::PositionTracker> tracker;
    std::shared_ptr<audio::PauseControl> ctrl;
    // The engine whose mixer plays the chain; its backend lock guards ctrl
    // and streamer. Null: no engine, no locking.
    std::shared_ptr<audio::AudioEngine> engine;
    std::shared_ptr<SongEndSignal> songEnd;
    audio::StreamerPtr chain;  // what was added to the mixer; null once closed
    std::vector<PendingSongEnd> pendingSongEnds;
    std::uint64_t generation = 0;
    // The play whose record (scores, replay) was taken at its last
    // judgement; its song end records nothing more.
    std::uint64_t recordedGeneration = 0;
    // Where a closed song's decoder and memory go to be freed (the game hands
    // them to a worker); null: freed at once.
    std::function<void(audio::StreamerPtr)> releaseSong;

    // ---- clocks ----
    std::int64_t currentMs = 0;  // judgement clock of this tick
    TimePoint audioStartTime{};
    qv::Duration audioPausedTime{};
    TimePoint audioPauseStart{};
    bool paused = false;
    std::int64_t currentOffset = 0;  // per-set offset captured at start
    std::string currentMapPath;
    // The last tick's song reading, so the clock never steps back while the
    // song plays (within one resync generation of the tracker).
    std::int64_t lastTrackMs = 0;
    std::uint64_t lastTrackGeneration = 0;
    bool lastTrackValid = false;
    // The same reading to the microsecond (presses are placed from it).
    std::int64_t lastTrackUs = 0;
    bool releaseAtFirstTick = false;  // the chain waits, paused, for the first tick
    // The song ran out before the last note: the judgement clock runs on
    // from the song's last reading on the steady clock (pauses taken out).
    bool songRanOut = false;
    std::int64_t runOnFromMs = 0;
    TimePoint runOnAt{};
    qv::Duration runOnPausedBase{};
};

// What the rules decide: the beatmap and modifiers, the score, combo and
// health, the keys' counts, breaks and kiai beats, the note indexes.
struct RulesState {
    // ---- beatmap and modifiers ----
    beatmap::Beatmap* beatmap = nullptr;  // owned by the beatmap cache
    bool autoPlayEnabled = false;
    bool naEnabled = false;
    double scrollSpeed = 300;
    double noteSize = 100;
    std::int64_t hitPerfect = 50;
    std::int64_t hitGood = 100;

    // ---- score, combo, health ----
    std::int64_t score = 0;
    std::int64_t comboCount = 0;
    std::int64_t maxCombo = 0;
    int hitPerfectCount = 0;
    int hitGoodCount = 0;
    int hitMissCount = 0;
    double hp = 1;
    double accuracy = 0;
    Recent<TimingOffset, 50> TimingOffsets;
    Recent<Judgement, 12> RecentJudgements;
    TimePoint failStartTime{};

    // ---- keys ----
    std::int64_t K1Count = 0, K2Count = 0;
    bool K1Down = false, K2Down = false;

    // ---- breaks and kiai ----
    std::size_t breakIdx = 0;
    bool inBreak = false;
    KiaiBeats kiaiBeats;
    std::int64_t nextBeatIndex = 0;  // beats fired so far

    NoteIndex index;
    // When set, every judgement is also appended here with its note.
    std::vector<JudgementRecord>* judgementLog = nullptr;
};

// What only the picture needs: the eased numbers, the flashes and the
// feedback text, the break dim, the visual clock's smoothing and the pause
// menu's highlighted row. The rules start the effects; drawing eases them.
struct DisplayState {
    double smoothedDriftMs = 0;
    bool driftSeeded = false;  // the visual clock took the device's offset
    TimePoint lastTweenUpdate{};
    double displayScore = 0;
    double comboAnimScale = 1;
    double hpTween = 0;
    std::vector<HitEffect> HitEffects;
    std::vector<SliderHoldEffect> SliderHoldEffects;
    std::string feedbackText = "Miss";
    TimePoint feedbackTime{};
    double feedbackScale = 1;
    int pauseMenuSelection = 0;
    double K1Anim = 0, K2Anim = 0;
    double breakFadeFrom = 0, breakFadeTo = 0;
    TimePoint breakFadeStart{};
    qv::Duration breakFadeDur = 350ms;
    double breakDimCurr = 0;
    double borderPulse = 0;
};

// Autoplay's own bookkeeping.
struct AutoplayState {
    std::int64_t autoHoldUntilMs = 0;
    std::int64_t autoLastTapMs = 0;
    bool autoNextLeft = false;
    std::int64_t autoAltThreshMs = 0;
};

// The inputs, applied step by step. Live, each tick appends its inputs here
// (the play's recording); when replaying they are loaded beforehand and the
// tick's keys are ignored.
struct InputState {
    std::vector<InputEvent> inputs;
    std::size_t inputNext = 0;  // the first not applied yet
    bool replaying = false;
    bool stepsStarted = false;
    std::int64_t firstStep = 0;  // the first judgement step run
    std::int64_t lastStep = 0;   // the last judgement step run
    std::uint32_t rerun = 0;     // which run of it (0: its own)
    std::int64_t endStep = INT64_MAX;  // replaying: the recorded play's last step
    bool heldK1 = false, heldK2 = false;  // as of the step being run
    bool sentK1 = false, sentK2 = false;  // as of the last input appended
    double stepCursorX = 256;
    bool cursorSent = false;
    double cursorSentX = 256;  // the last cursor appended
};

struct PlayState : SongClockState, RulesState, DisplayState, AutoplayState, InputState {};

// Saturating arithmetic for song times, which come from files.
std::int64_t AddSat(std::int64_t a, std::int64_t b);
std::int64_t SubSat(std::int64_t a, std::int64_t b);
// trunc towards zero, NaN as 0, clamped to +-2^62.
std::int64_t TruncSat(double v);

}  // namespace qv::play

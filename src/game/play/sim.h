#pragma once
// Headless play: the game's play code on a simulated clock and device, for
// `quorvel-tool play`, the tests and the benchmark. Tick k happens k ms
// after the start; by then the device has pulled exactly k ms of the song
// (silence: no file is opened) unless the song is paused, and every
// wall-clock reading is the start time + k ms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "game/play/context.h"
#include "game/play/mods.h"
#include "game/play/sounds.h"
#include "game/play/state.h"

namespace qv::play {

// One line of an input script: "<ms> K1 down", "<ms> K1 up", "<ms> K2 down",
// "<ms> K2 up" or "<ms> cursor <playfield-x>", the time with up to three
// decimals. An event belongs to the first tick at or after its time.
struct ScriptEvent {
    enum class Kind { K1Down, K1Up, K2Down, K2Up, Cursor };
    std::int64_t ms = 0;  // the tick it belongs to
    std::int64_t us = 0;  // its own time
    Kind kind = Kind::K1Down;
    double x = 0;  // Cursor only
};

// Blank lines and lines starting with '#' are skipped. Errors name the line.
Result<std::vector<ScriptEvent>> ParseInputScript(std::string_view text);

struct SimOptions {
    std::vector<ModOption> mods = DefaultMods();
    int hitOffset = 0;  // the HitOffset setting
    int setOffset = 0;  // the per-set offset
    int backgroundDim = 75;
    std::string mapPath;
};

// Enables mods by ID ("NF", "NA", "TR", "AUTO"); an unknown ID is an error.
Result<> EnableMods(std::vector<ModOption>& mods, std::span<const std::string> ids);

// Keeps what was played, for tests.
class RecordingSounds final : public SoundSink {
public:
    void Play(Sound s, std::optional<double> gain) override { played.emplace_back(s, gain); }
    std::vector<std::pair<Sound, std::optional<double>>> played;
};

class Simulator {
public:
    // Starts the play on bm at the start time (tick 0's time).
    Simulator(beatmap::Beatmap& bm, SimOptions opts);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs the next tick with this input.
    TickOutcome Step(const TickInput& in);
    std::int64_t Ticks() const { return ticks_; }
    PlayState& State() { return state_; }
    ManualClock& Clock() { return clock_; }
    TimePoint StartTime() const { return start_; }

    bool fadeActive = false;  // the screen fade the game would be running
    RecordingSounds sounds;

private:
    void pullDeviceTo(std::int64_t ms);

    SimOptions opts_;
    ManualClock clock_;
    TimePoint start_;
    audio::ManualBackend* backend_ = nullptr;
    std::shared_ptr<audio::AudioEngine> engine_;
    PlayState state_;
    std::int64_t ticks_ = 0;
    std::int64_t framesPulled_ = 0;
    std::vector<float> pullBuf_;
};

struct SimJudgement {
    std::int64_t tick = 0;
    std::size_t note = 0;
    JudgeKind kind = JudgeMiss;
    std::int64_t delta = 0;
    std::int64_t points = 0;
};

struct SimResult {
    std::int64_t score = 0;
    std::int64_t combo = 0;
    std::int64_t maxCombo = 0;
    int perfect = 0, good = 0, miss = 0;
    double accuracy = 0;
    double hp = 0;
    bool failed = false;
    std::int64_t ticks = 0;
    std::int64_t K1Count = 0, K2Count = 0;
    std::vector<SimJudgement> judgements;
};

// Plays bm with the scripted input until a fail (that tick is the last) or
// 350 ticks after the tick at which every note is judged (the fade to the
// results screen, through which the game keeps ticking).
SimResult RunPlay(beatmap::Beatmap& bm, const SimOptions& opts, std::span<const ScriptEvent> events);

struct Replay;

// Judges a recording again on bm: the recorded inputs at their recorded
// steps, with the recorded modifiers and offsets, up to the recorded last
// step (or the fail).
SimResult RunReplay(beatmap::Beatmap& bm, const Replay& replay);

// The command's output: one JSON object, two-space indented.
std::string SimResultJSON(const SimResult& r, bool withJudgements);

}  // namespace qv::play

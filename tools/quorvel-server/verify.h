#pragma once
// Judging a submitted play again: the replay is read with the game's own
// reader and played back on the submitted .osu text with the game's own
// play rules, headless. A score is taken only when what the submission
// says, what the replay's header says and what the judgement gives all
// agree.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/play/replay.h"
#include "game/play/sim.h"

namespace qv::server {

inline constexpr std::size_t kMaxReplayText = std::size_t{4} << 20;
inline constexpr std::size_t kMaxBeatmapText = std::size_t{4} << 20;
// A replay may go on this long after the beatmap's last object (the fade to
// the results screen, a late song end).
inline constexpr std::int64_t kMaxReplayTailMs = 10'000;
// Judging costs time in proportion to the length of the play: longer
// beatmaps are not judged.
inline constexpr std::int64_t kMaxPlayMs = 2 * 3600 * 1000;
// Processor time one judgement may take. A two-hour dense play takes about
// 1.5 s; beyond this a play is built to cost (thousands of notes stacked on
// one moment, hit thousands of times) and is refused.
inline constexpr std::chrono::milliseconds kJudgeBudget{5000};

// What a submission says of its play.
struct Claim {
    std::string beatmapMD5;
    std::int64_t score = 0;
    std::int64_t perfects = 0, goods = 0, misses = 0;
    std::int64_t combo = 0;  // the combo at the end of the play
    double accuracy = 0;
    std::optional<std::vector<std::string>> mods;  // when the submission names them
};

struct Judged {
    std::vector<std::string> mods;  // of the replay: NF, NA, TR
    std::int64_t maxCombo = 0;
    std::int64_t notes = 0;
};

// The game's judgement of a replay on its beatmap (what play::RunReplay
// gives), stopped when it has taken budget of processor time: nothing then.
std::optional<play::SimResult> JudgeReplay(beatmap::Beatmap& bm, const play::Replay& replay,
                                           std::chrono::milliseconds budget);

// The judged play, or why the submission is refused (a short text for the
// player, naming what differs). budget: the processor time the judgement
// may take.
Result<Judged> VerifyPlay(const Claim& claim, std::string_view beatmapText, std::string_view replayText,
                          std::chrono::milliseconds budget = kJudgeBudget);

}  // namespace qv::server

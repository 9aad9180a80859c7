#pragma once
// Recordings of plays ("replays"): a small versioned text file of ours with
// a header (who played which difficulty, how, with what result) and one
// line per input at its song time, exactly the inputs the judgement applied,
// so that judging them again gives the same play.
//
//   quorvel-replay 1
//   beatmap_md5 0123456789abcdef0123456789abcdef
//   beatmap_file Artist - Title (Mapper) [Hard].osu
//   player Anonymous
//   mods NF,NA            ("-" for none)
//   hit_offset 0          (ms, the setting in force)
//   set_offset -5         (ms, the set's offset in force)
//   score 123456
//   max_combo 321
//   combo 12
//   perfect 300
//   good 20
//   miss 1
//   accuracy 96.57320872274143
//   failed 0
//   played_at 2026-01-31T09:05:07.25+01:00
//   first_step 0          (song ms of the first judgement step)
//   end_step 95321        (song ms of the last one)
//   events 1234
//
//   1000.000 cursor 256.5
//   1000.250 K1 down
//   1180.734 K1 up @1182
//
// Times are song times (the tracker's, offsets not added) in ms with three
// decimals. An input is applied in the first judgement step at or after its
// time; "@<ms>" names a later step when the play applied it later (a tick
// that came late), "@<ms>+<n>" the n-th further run of a step that had
// already run (a tick whose clock had not moved on brought keys). Cursor values are playfield x, written so that they read
// back exactly. Input lines keep the vocabulary of `quorvel-tool play
// --inputs`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/play/mods.h"
#include "game/play/state.h"

namespace qv::play {

inline constexpr int kReplayFormatVersion = 1;
inline constexpr std::string_view kReplayMagic = "quorvel-replay";
// Replays are refused above this size before they are parsed (a ten-minute
// play with the cursor moving every ms is a few MiB).
inline constexpr std::size_t kMaxReplayBytes = std::size_t{256} << 20;

struct ReplayHeader {
    int version = kReplayFormatVersion;
    std::string beatmapMD5;
    std::string beatmapFile;
    std::string player;
    std::vector<std::string> mods;  // IDs: NF, NA, TR
    int hitOffset = 0;
    int setOffset = 0;
    std::int64_t score = 0;
    std::int64_t maxCombo = 0;
    std::int64_t combo = 0;
    int perfect = 0, good = 0, miss = 0;
    double accuracy = 0;
    bool failed = false;
    std::string playedAt;
    std::int64_t firstStep = 0;  // song ms
    std::int64_t endStep = 0;    // song ms
};

struct Replay {
    ReplayHeader header;
    // step in song ms (the file's form); see ToJudgementSteps.
    std::vector<InputEvent> events;
};

// The file's text.
std::string FormatReplay(const Replay& r);
// Reads a replay. Refused, with the reason: not a replay, another format
// version, a missing or bad header value, a bad input line, inputs out of
// step order.
Result<Replay> ParseReplay(std::string_view text);
// Reads and parses a file (at most kMaxReplayBytes).
Result<Replay> LoadReplayFile(const std::string& path);
// Refuses a replay of another difficulty than the one whose MD5 is given.
Result<> CheckReplayBeatmap(const Replay& r, std::string_view beatmapMD5);

// "20260131T090507Z-<md5>.qvr"
std::string ReplayFileName(std::int64_t unixSeconds, std::string_view beatmapMD5);

// The header's results and the inputs of a play as it stands (steps and
// times in song ms, the offsets taken off). Identity fields (MD5, file,
// player, time) are left to the caller.
Replay CaptureReplay(const PlayState& p, std::span<const ModOption> mods, int hitOffset, int setOffset,
                     bool failed);

// Loads r into a play just started (startPlay) so that its ticks apply the
// recorded inputs instead of live ones, from the recorded first step to
// the last.
void LoadReplayInto(PlayState& p, const Replay& r);

// The header's results become the play's (a replay left before its end
// shows the results of the play it recorded).
void ShowRecordedResults(PlayState& p, const ReplayHeader& h);

// "<ms>.<3 digits>", e.g. 1000.250, -0.500.
std::string FormatSongUs(std::int64_t us);
// The inverse; up to three decimals. Nothing when it is not such a number.
std::optional<std::int64_t> ParseSongUs(std::string_view s);

}  // namespace qv::play

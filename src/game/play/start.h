#pragma once
// Starting a play: the beatmap cache and mode check, the values derived from
// the difficulty, the kiai beat list, the song chain with its end-of-song
// step, and the hand-over of that step from the device thread to the game.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/play/mods.h"
#include "game/play/state.h"

namespace qv::leaderboard {
class Recorder;
}

namespace qv::play {

// Parsed beatmaps by .osu path, kept for the whole run.
using BeatmapCache = std::map<std::string, std::unique_ptr<beatmap::Beatmap>, std::less<>>;

// "osu!taiko", "osu!catch", "osu!mania", else "Unknown mode".
std::string_view modeName(std::int64_t mode);

struct ObtainedBeatmap {
    beatmap::Beatmap* bm = nullptr;  // null when refused
    std::string refusedMode;         // the mode's name when refused
};

// The cached beatmap of path, or the parsed one: stored in the cache unless
// its mode is not standard (and the check is not skipped), in which case it
// is refused and will be checked again next time. A parse error is
// "[BeatmapLoader] failed to parse beatmap: <cause>".
Result<ObtainedBeatmap> obtainBeatmap(BeatmapCache& cache, const std::string& path, bool skipModeCheck);

// Difficulty-derived values.
double scrollSpeedFor(double ar);              // 300 + AR * 50 playfield px/s
double noteSizeFor(double cs);                 // 100 - 5 CS playfield px
std::int64_t hitPerfectFor(double od);         // 50 - trunc(3 OD / 1.5) ms
std::int64_t hitGoodFor(double od);            // 100 - trunc(4 OD / 1.5) ms

// Kiai beats: per timing point in file order, its section from its offset to
// the next point's (the last: last note + 5 s), stepping by the beat length
// (carried over inherited points) truncated to whole ms. A step of 0 adds
// nothing; no notes, no beats.
KiaiBeats buildKiaiBeats(const beatmap::Beatmap& bm);

// Start step 1 (the play part): clears the judgement counts and offsets and
// closes the song of an earlier play.
void beginStart(PlayState& p);
// Start step 5: the beatmap becomes current, maxCombo 0.
void setCurrentBeatmap(PlayState& p, beatmap::Beatmap& bm);

// The song as decoded, at its own rate.
struct SongSource {
    audio::StreamerPtr stream;
    int sampleRate = 44100;
};

struct StartParams {
    std::string mapPath;       // Path of the difficulty played
    std::int64_t infoOffset = 0;  // its per-set offset as discovered
    int backgroundDim = 0;     // settings, percent
    std::span<const ModOption> mods;
    TimePoint now{};
    // The chain goes into the mixer paused and the first play tick lets it
    // go, so that tick reads song time 0 whatever the start cost.
    bool holdUntilFirstTick = false;
};

// The rest of a start after the beatmap is current and the song is open:
// builds the song chain (resampled to 44100 Hz, tracker, pause control, then
// the end-of-song step) and adds it to engine's mixer under its lock; reads
// the modifiers; resets every per-play value, the note flags and the
// autoplay bookkeeping; sets the break dim, the difficulty values and the
// kiai list. On error the song stream is closed and nothing is added.
Result<> startPlay(PlayState& p, SongSource song, std::shared_ptr<audio::AudioEngine> engine,
                   const StartParams& params);

// The values the end-of-song step records for the current play.
PlayRecord snapshotRecord(const PlayState& p);

// Takes up end-of-song steps that ran on the device thread since the last
// call (call it every tick, whatever the screen). For the current play the
// final accuracy is set. Each record is to be stored by the caller; a play
// whose record was taken at its last judgement (recordedGeneration) gives none.
std::vector<PlayRecord> takeSongEnds(PlayState& p);

// Hands the record to the leaderboard writer (off this thread), unless it
// was an autoplay: the difficulty's path, the player name ("Anonymous" when
// empty), the score, now, best 10 kept.
void recordLocally(const PlayRecord& r, const std::string& playerName, leaderboard::Recorder& recorder);

}  // namespace qv::play

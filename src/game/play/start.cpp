/*
 * Sets up a play: fetches or parses beatmaps through a cache keyed by path, derives the timing
 * windows, scroll speed and note size from the difficulty, builds the kiai beat runs and the note
 * index, and puts the song chain with an end-of-song step into the engine's mixer. That step only
 * raises an atomic flag on the device thread. takeSongEnds, called on the game thread, turns
 * raised flags into PlayRecords, both for songs closed earlier and for the current one. generation
 * numbers each start, so records and accuracy attach to the right play, and recordedGeneration
 * keeps a play recorded at its last judgement from being recorded again.
 */
#include "game/play/start.h"

#include <algorithm>
#include <numeric>

#include "audio/resampler.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/sliders.h"
#include "leaderboard/recorder.h"

namespace qv::play {

std::string_view modeName(std::int64_t mode) {
    switch (mode) {
        case 1: return "osu!taiko";
        case 2: return "osu!catch";
        case 3: return "osu!mania";
        default: return "Unknown mode";
    }
}

Result<ObtainedBeatmap> obtainBeatmap(BeatmapCache& cache, const std::string& path, bool skipModeCheck) {
    // A cache hit skips both parsing and the mode check.
    if (auto it = cache.find(path); it != cache.end()) return ObtainedBeatmap{it->second.get(), {}};
    auto parsed = beatmap::ParseOSU(path);
    if (!parsed) return Fail(parsed.error().Wrap("[BeatmapLoader] failed to parse beatmap"));
    // A refused beatmap never enters the cache, so the next request parses it again.
    if (parsed->Mode != 0 && !skipModeCheck) return ObtainedBeatmap{nullptr, std::string(modeName(parsed->Mode))};
    auto& slot = cache[path];
    slot = std::make_unique<beatmap::Beatmap>(std::move(*parsed));
    return ObtainedBeatmap{slot.get(), {}};
}

// For example, AR 9 gives 300 + 9 * 50 = 750.
double scrollSpeedFor(double ar) { return 300 + ar * 2 * 25; }
double noteSizeFor(double cs) { return 100 - 5 * cs; }
// OD 8: 3 * (8 / 1.5) = 16 after truncation, so 34 ms; hitGoodFor gives 100 - trunc(21.33) = 79
// ms.
std::int64_t hitPerfectFor(double od) { return 50 - TruncSat(3 * (od / 1.5)); }
std::int64_t hitGoodFor(double od) { return 100 - TruncSat(4 * (od / 1.5)); }

KiaiBeats buildKiaiBeats(const beatmap::Beatmap& bm) {
    KiaiBeats out;
    if (bm.Notes.empty()) return out;
    // The last timing section runs until 5 s after the last note's time.
    const std::int64_t lastEnd = AddSat(bm.Notes.back().Time, 5000);
    double beatLen = 500;
    const auto& tp = bm.Timing;
    for (std::size_t i = 0; i < tp.size(); ++i) {
        // A point with MsPerBeat of 0 or less keeps the previous beat length, 500 ms until the
        // first positive one; a kiai point at 1000 with 400 ms beats and the next point at 2000
        // gives beats at 1000, 1400 and 1800.
        if (tp[i].MsPerBeat > 0) beatLen = tp[i].MsPerBeat;
        std::int64_t end = i + 1 < tp.size() ? tp[i + 1].Offset : lastEnd;
        if (tp[i].Kiai) out.AddRun(tp[i].Offset, TruncSat(beatLen), end);  // a step of 0 adds nothing
    }
    return out;
}

void beginStart(PlayState& p) {
    // Closed first: a song closed while it plays keeps the counts it ends with.
    closeSong(p);
    p.hitPerfectCount = p.hitGoodCount = p.hitMissCount = 0;
    p.TimingOffsets.clear();
}

void setCurrentBeatmap(PlayState& p, beatmap::Beatmap& bm) {
    p.beatmap = &bm;
    p.maxCombo = 0;
}

namespace {

// Resets every cursor, the open set and the held list, so a restart on a cached beatmap begins
// with nothing judged.
void buildIndex(PlayState& p) {
    auto& ix = p.index;
    const auto& notes = p.beatmap->Notes;
    ix.endTime.resize(notes.size());
    ix.kindPos.resize(notes.size());
    ix.circles.clear();
    ix.sliders.clear();
    for (std::size_t i = 0; i < notes.size(); ++i) {
        ix.endTime[i] = notes[i].IsSlider ? sliderEndTime(notes[i]) : notes[i].Time;
        auto& kind = notes[i].IsSlider ? ix.sliders : ix.circles;
        ix.kindPos[i] = std::uint32_t(kind.size());
        kind.push_back(std::uint32_t(i));
    }
    ix.byEnd = ix.sliders;
    // A stable sort keeps sliders with equal end times in note order, which the end pass depends
    // on for byEnd's (end time, index) order.
    std::stable_sort(ix.byEnd.begin(), ix.byEnd.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return ix.endTime[a] < ix.endTime[b]; });
    ix.circleCursor = 0;
    ix.endCursor = 0;
    ix.openSliders.Reset(ix.sliders.size());
    ix.held.clear();
    ix.windowLo = 0;
    ix.judged = 0;
}

}  // namespace

Result<> startPlay(PlayState& p, SongSource song, std::shared_ptr<audio::AudioEngine> engine,
                   const StartParams& params) {
    // The song chain: stream -> 44100 Hz -> tracker -> pause control.
    auto stream = std::make_shared<SongStream>(std::move(song.stream));
    // On failure nothing in p has been set yet, so the earlier values stay.
    auto resampled = audio::Resample(stream, audio::kQualitySong, song.sampleRate, audio::kEngineRate);
    if (!resampled) {
        stream->Close();
        return Fail(resampled.error().Wrap("[BeatmapLoader] failed to load audio"));
    }
    p.streamer = stream;
    p.tracker = audio::NewPositionTracker(*resampled, audio::kEngineRate);
    p.ctrl = std::make_shared<audio::PauseControl>(p.tracker, params.holdUntilFirstTick);
    p.releaseAtFirstTick = params.holdUntilFirstTick;
    p.engine = std::move(engine);
    // Records still pending from the earlier play carry the old number, so takeSongEnds does not
    // set their accuracy on this play.
    ++p.generation;

    // Only the first enabled of NA and AUTO, in list order, takes effect.
    p.autoPlayEnabled = p.naEnabled = false;
    for (const auto& m : params.mods) {
        if (!m.Enabled) continue;
        if (m.ID == "AUTO") { p.autoPlayEnabled = true; break; }
        if (m.ID == "NA") { p.naEnabled = true; break; }
    }

    // The step only raises a flag: the device thread must not touch the
    // game's values, the disk or the network.
    p.songEnd = std::make_shared<SongEndSignal>();
    // The step follows ctrl in the sequence, so it runs only once the song part of the chain is
    // done.
    auto step = std::make_shared<audio::CallbackStreamer>(
        [sig = p.songEnd] { sig->fired.store(true, std::memory_order_release); });
    auto seq = std::make_shared<audio::Sequence>(std::vector<audio::StreamerPtr>{p.ctrl, step});
    p.chain = seq;
    // With no engine, the chain is built but no mixer pulls it.
    if (p.engine) p.engine->Add(seq);

    p.audioStartTime = params.now;
    p.audioPausedTime = qv::Duration::zero();
    p.audioPauseStart = TimePoint{};

    // Dereferences p.beatmap, so setCurrentBeatmap must come first; the flags are reset because a
    // cached beatmap is reused across plays.
    for (auto& n : p.beatmap->Notes) {
        n.Hit = false;
        n.IsActive = false;
    }
    p.K1Count = p.K2Count = 0;
    p.breakIdx = 0;
    startBreakDim(p, params.now, params.backgroundDim);

    const auto& d = p.beatmap->Difficulty;
    p.scrollSpeed = scrollSpeedFor(d.ApproachRate);
    p.noteSize = noteSizeFor(d.CircleSize);
    p.hitPerfect = hitPerfectFor(d.OverallDifficulty);
    p.hitGood = hitGoodFor(d.OverallDifficulty);

    p.paused = false;
    p.hp = 1;
    p.comboCount = 0;
    p.feedbackText = "Miss";
    p.feedbackTime = TimePoint{};
    p.score = 0;
    p.currentOffset = params.infoOffset;
    p.currentMapPath = params.mapPath;
    p.lastTweenUpdate = params.now;
    p.lastTrackValid = false;
    p.driftSeeded = false;
    p.songRanOut = false;

    p.kiaiBeats = buildKiaiBeats(*p.beatmap);
    p.nextBeatIndex = 0;

    // A play abandoned mid-hold must not leave the next autoplay idle.
    p.autoHoldUntilMs = 0;
    p.autoLastTapMs = 0;
    p.autoNextLeft = false;
    p.autoAltThreshMs = 0;

    // A replay is loaded after the start; a live play records from empty.
    p.inputs.clear();
    p.inputNext = 0;
    p.replaying = false;
    p.stepsStarted = false;
    p.firstStep = p.lastStep = 0;
    p.rerun = 0;
    // A live play has no recorded last step.
    p.endStep = INT64_MAX;
    p.heldK1 = p.heldK2 = p.sentK1 = p.sentK2 = false;
    p.stepCursorX = 256;
    p.cursorSent = false;
    p.cursorSentX = 256;

    buildIndex(p);
    return {};
}

PlayRecord snapshotRecord(const PlayState& p) {
    return {p.generation,   p.currentMapPath, p.score,      p.hitPerfectCount, p.hitGoodCount,
            p.hitMissCount, p.comboCount,     p.autoPlayEnabled || p.replaying};
}

std::vector<PlayRecord> takeSongEnds(PlayState& p) {
    std::vector<PlayRecord> out;
    auto setAccuracyIfCurrent = [&](const PlayRecord& r) {
        if (r.generation == p.generation) p.accuracy = FinalAccuracy(r.perfect, r.good, r.miss);
    };
    for (auto it = p.pendingSongEnds.begin(); it != p.pendingSongEnds.end();) {
        // A flag not yet raised stays pending for a later tick.
        if (!it->signal->fired.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        // A play already recorded at its last judgement is dropped without a record.
        if (it->record.generation != p.recordedGeneration) {
            setAccuracyIfCurrent(it->record);
            out.push_back(std::move(it->record));
        }
        it = p.pendingSongEnds.erase(it);
    }
    // A song that ran out before the last note is recorded once the play
    // has judged them all (the clock runs on), with the final values.
    const bool playing = p.beatmap && !allJudged(p);
    // While notes remain unjudged, the raised flag is left as it is, so the record waits for the
    // final counts; resetting songEnd afterwards lets each play give at most one record.
    if (p.songEnd && p.songEnd->fired.load(std::memory_order_acquire) && !playing) {
        if (p.generation != p.recordedGeneration) {
            out.push_back(snapshotRecord(p));
            setAccuracyIfCurrent(out.back());
        }
        p.songEnd.reset();
    }
    return out;
}

void recordLocally(const PlayRecord& r, const std::string& playerName, leaderboard::Recorder& recorder) {
    if (r.autoplay) return;  // also a watched replay
    leaderboard::Entry e;
    e.BeatmapID = r.mapPath;
    e.PlayerName = playerName.empty() ? "Anonymous" : playerName;
    e.Score = r.score;
    e.Timestamp = leaderboard::TimestampNow();
    recorder.Add(std::move(e), leaderboard::kKeepPerMap);
}

}  // namespace qv::play

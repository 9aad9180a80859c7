/*
 * Runs a play without a window or live audio. The Simulator owns a silent song on a hand-pulled
 * audio device and a settable clock, and each Step advances the play by exactly one ms tick.
 * RunPlay feeds it key and cursor events parsed by ParseInputScript, turning them into held keys
 * and timed presses for each tick. RunReplay feeds it a parsed Replay through LoadReplayInto with
 * no live input. Both collect per-tick judgements through the play's judgement log and copy the
 * final tallies with fillResult, and SimResultJSON writes the result out.
 */
#include "game/play/sim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "audio/engine.h"
#include "core/json_writer.h"
#include "core/strings.h"
#include "game/play/clock.h"
#include "game/play/inputs.h"
#include "game/play/judge.h"
#include "game/play/replay.h"
#include "game/play/start.h"
#include "game/play/tick.h"

namespace qv::play {

namespace {

// Unlike the replay reader's splitter, this one also treats '\r' as a separator, since script
// lines are not stripped of it before splitting.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

template <class T>
bool parseNumber(std::string_view s, T& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Blank lines and lines whose first field starts with '#' are skipped; times must be 0 or more,
// and there is no "@" step form.
Result<std::vector<ScriptEvent>> ParseInputScript(std::string_view text) {
    std::vector<ScriptEvent> out;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        auto f = fields(line);
        if (f.empty() || f[0].front() == '#') continue;
        ScriptEvent e;
        auto us = ParseSongUs(f[0]);
        if (!us || *us < 0) return Fail("line {}: \"{}\" is not a time in ms (0 or more)", lineNo, std::string(f[0]));
        e.us = *us;
        // ms is the first whole ms at or after the time, which is the tick that takes the event:
        // 1000.250 gives us 1000250 and ms 1001, while 1000.000 gives 1000.
        e.ms = CeilDiv(e.us, 1000);
        if (f.size() == 3 && (f[1] == "K1" || f[1] == "K2") && (f[2] == "down" || f[2] == "up")) {
            bool k1 = f[1] == "K1", down = f[2] == "down";
            e.kind = k1 ? (down ? ScriptEvent::Kind::K1Down : ScriptEvent::Kind::K1Up)
                        : (down ? ScriptEvent::Kind::K2Down : ScriptEvent::Kind::K2Up);
        } else if (f.size() == 3 && f[1] == "cursor") {
            e.kind = ScriptEvent::Kind::Cursor;
            if (!parseNumber(f[2], e.x) || !std::isfinite(e.x))
                return Fail("line {}: \"{}\" is not a playfield x", lineNo, std::string(f[2]));
        } else {
            return Fail("line {}: expected \"<ms> K1|K2 down|up\" or \"<ms> cursor <x>\"", lineNo);
        }
        out.push_back(e);
    }
    // Sorted by time with ties kept in file order, so a down and an up at the same time stay in
    // the order written.
    std::stable_sort(out.begin(), out.end(), [](const ScriptEvent& a, const ScriptEvent& b) { return a.us < b.us; });
    return out;
}

// Only sets flags, never clears them; an unknown ID stops the loop, and the IDs before it stay
// enabled. A repeated ID is harmless.
Result<> EnableMods(std::vector<ModOption>& mods, std::span<const std::string> ids) {
    for (const auto& id : ids) {
        auto it = std::find_if(mods.begin(), mods.end(), [&](const ModOption& m) { return m.ID == id; });
        if (it == mods.end()) return Fail("unknown modifier \"{}\" (NF, NA, TR, AUTO)", id);
        it->Enabled = true;
    }
    return {};
}

// ---- Simulator ----

Simulator::Simulator(beatmap::Beatmap& bm, SimOptions opts) : opts_(std::move(opts)), start_(clock_.Now()) {
    // An engine of its own over a hand-pulled device, not made current, so
    // nothing else in the process plays into it.
    auto backend = std::make_unique<audio::ManualBackend>();
    // A raw pointer to the backend is kept before ownership moves into the engine's sink;
    // pullDeviceTo pulls through it.
    backend_ = backend.get();
    engine_ = std::make_shared<audio::AudioEngine>();
    engine_->mixer = std::make_shared<audio::Mixer>();
    engine_->volume = std::make_shared<audio::VolumeEffect>(engine_->mixer, audio::kMasterBase, 0);
    (void)backend->Init(audio::kEngineRate, audio::kPeriodFrames, engine_->volume);
    engine_->sink = std::move(backend);

    beginStart(state_);
    setCurrentBeatmap(state_, bm);
    StartParams params{opts_.mapPath, opts_.setOffset, opts_.backgroundDim, opts_.mods, start_};
    // Silence at the engine rate: the clock is all the song is needed for.
    auto r = startPlay(state_, {std::make_shared<audio::Silence>(-1), audio::kEngineRate}, engine_, params);
    if (!r) throw std::logic_error(r.error().what());  // cannot fail without resampling
}

Simulator::~Simulator() {
    // The song is closed before the engine is shut down.
    closeSong(state_);
    if (engine_) (void)engine_->Close();
}

// Pulls only the frames between the last target and the new one, two floats per frame; the first
// call at 1 ms gives target 45 and pulls 45 frames.
void Simulator::pullDeviceTo(std::int64_t ms) {
    // ceil(ms * 44.1): the fewest frames whose duration is ms.
    std::int64_t target = (ms * 441 + 9) / 10;
    std::int64_t want = target - framesPulled_;
    // Targets never go backwards, so an earlier or repeated ms pulls nothing.
    if (want <= 0) return;
    pullBuf_.resize(std::size_t(want) * 2);
    backend_->Pull(std::span<float>(pullBuf_));
    framesPulled_ = target;
}

// Tick k sets the clock to exactly k ms after the start, pulls the device up to that point, then
// runs one play update; ticks_ advances only afterwards, so the first Step is tick 0.
TickOutcome Simulator::Step(const TickInput& in) {
    const std::int64_t k = ticks_;
    clock_.Set(start_ + std::chrono::milliseconds(k));
    pullDeviceTo(k);
    TickContext ctx;
    ctx.now = clock_.Now();
    ctx.hitOffset = opts_.hitOffset;
    ctx.setOffset = opts_.setOffset;
    ctx.backgroundDim = opts_.backgroundDim;
    // The options and the public fadeActive and sounds members are read anew each tick, so a
    // change made between steps takes effect on the next one.
    ctx.mods = opts_.mods;
    ctx.fadeActive = fadeActive;
    ctx.sounds = &sounds;
    TickOutcome out = updatePlaying(state_, in, ctx);
    ++ticks_;
    return out;
}

// ---- RunPlay ----

namespace {
void fillResult(SimResult& r, Simulator& sim);
}  // namespace

// Runs from tick 0 until the play fails, or until 350 ticks after the first tick that reports the
// end, collecting each judgement with the tick that produced it.
SimResult RunPlay(beatmap::Beatmap& bm, const SimOptions& opts, std::span<const ScriptEvent> events) {
    Simulator sim(bm, opts);
    std::vector<JudgementRecord> log;
    // The log is a local; the pointer is cleared before returning, so the state never keeps it
    // past this call.
    sim.State().judgementLog = &log;
    SimResult r;

    // Key and cursor state carry across ticks; each tick sends the held state plus the presses
    // that began or ended in it.
    bool k1 = false, k2 = false;
    double cursor = 256;
    std::vector<KeyPress> presses;
    std::size_t next = 0;
    std::int64_t endTick = -1;
    for (std::int64_t k = 0;; ++k) {
        TickInput in;
        presses.clear();
        // Takes every event whose ms is at most k; since events are sorted, each is consumed once
        // and in order.
        for (; next < events.size() && events[next].ms <= k; ++next) {
            const auto& e = events[next];
            // Every press is judged at its own moment, several in one tick too.
            const TimePoint at = sim.StartTime() + std::chrono::microseconds(e.us);
            switch (e.kind) {
                case ScriptEvent::Kind::K1Down:
                    // A down while the key is already held adds nothing, and an up while it is
                    // released adds nothing, so repeated downs cannot count twice.
                    if (!k1) presses.push_back({1, at});
                    in.k1Pressed |= !k1;
                    k1 = true;
                    break;
                case ScriptEvent::Kind::K1Up:
                    if (k1) presses.push_back({1, at, false});
                    k1 = false;
                    break;
                case ScriptEvent::Kind::K2Down:
                    if (!k2) presses.push_back({2, at});
                    in.k2Pressed |= !k2;
                    k2 = true;
                    break;
                case ScriptEvent::Kind::K2Up:
                    if (k2) presses.push_back({2, at, false});
                    k2 = false;
                    break;
                // Cursor values are clamped into 0 to 512 before they reach the play.
                case ScriptEvent::Kind::Cursor: cursor = std::clamp(e.x, 0.0, 512.0); break;
            }
        }
        in.presses = presses;
        in.k1Held = k1;
        in.k2Held = k2;
        in.cursorX = cursor;

        // Judgements made during this Step are the log entries past its old size.
        std::size_t before = log.size();
        TickOutcome out = sim.Step(in);
        for (std::size_t i = before; i < log.size(); ++i)
            r.judgements.push_back({k, log[i].note, log[i].j.Kind, log[i].j.DeltaMs, log[i].j.Points});
        if (out.failed) {
            r.failed = true;
            break;
        }
        // Only the first end is kept; from then on the fade stays active for the remaining ticks.
        if (out.ended && endTick < 0) {
            endTick = k;
            sim.fadeActive = true;
        }
        if (endTick >= 0 && k >= endTick + 350) break;
    }
    sim.State().judgementLog = nullptr;
    fillResult(r, sim);
    return r;
}

namespace {

// Copies the counts and tallies from the play; r.failed must be set before the call, because it
// decides where the accuracy comes from.
void fillResult(SimResult& r, Simulator& sim) {
    const PlayState& p = sim.State();
    r.score = p.score;
    r.combo = p.comboCount;
    r.maxCombo = p.maxCombo;
    r.perfect = p.hitPerfectCount;
    r.good = p.hitGoodCount;
    r.miss = p.hitMissCount;
    // A failed play's accuracy is the one its failing phase computes.
    r.accuracy = r.failed ? FinalAccuracy(r.perfect, r.good, r.miss) : p.accuracy;
    r.hp = p.hp;
    r.ticks = sim.Ticks();
    r.K1Count = p.K1Count;
    r.K2Count = p.K2Count;
}

}  // namespace

// The simulator is built with the replay's mods and offsets, then LoadReplayInto replaces its
// inputs with the recorded ones; every tick passes an empty input.
SimResult RunReplay(beatmap::Beatmap& bm, const Replay& replay) {
    const ReplayHeader& h = replay.header;
    SimOptions opts;
    (void)EnableMods(opts.mods, h.mods);  // the parser let only known IDs through
    opts.hitOffset = h.hitOffset;
    opts.setOffset = h.setOffset;
    Simulator sim(bm, opts);
    LoadReplayInto(sim.State(), replay);
    std::vector<JudgementRecord> log;
    sim.State().judgementLog = &log;
    SimResult r;
    // Tick k reads judgement clock k + offsets; the recorded steps run as
    // the clock reaches them, whatever ticks the recorded play had.
    const std::int64_t lastTick = SubSat(sim.State().endStep, std::int64_t(h.hitOffset) + h.setOffset);
    const TickInput none;
    for (std::int64_t k = 0;; ++k) {
        std::size_t before = log.size();
        TickOutcome out = sim.Step(none);
        for (std::size_t i = before; i < log.size(); ++i)
            r.judgements.push_back({k, log[i].note, log[i].j.Kind, log[i].j.DeltaMs, log[i].j.Points});
        if (out.failed) {
            r.failed = true;
            break;
        }
        // The tick equal to lastTick runs before the loop stops; a lastTick of 0 or less still
        // runs tick 0.
        if (k >= lastTick) break;
    }
    sim.State().judgementLog = nullptr;
    fillResult(r, sim);
    // Accuracy is always recomputed from the counts here, whether the play failed or not.
    r.accuracy = FinalAccuracy(r.perfect, r.good, r.miss);
    return r;
}

// Keys come in a fixed order; with withJudgements, each entry carries its tick, note, kind name,
// delta and points, and a newline is added after the JSON.
std::string SimResultJSON(const SimResult& r, bool withJudgements) {
    JsonWriter w(2);
    w.BeginObject();
    w.Key("score").Int(r.score);
    w.Key("combo").Int(r.combo);
    w.Key("maxCombo").Int(r.maxCombo);
    w.Key("perfect").Int(r.perfect);
    w.Key("good").Int(r.good);
    w.Key("miss").Int(r.miss);
    w.Key("accuracy").Double(r.accuracy);
    w.Key("hp").Double(r.hp);
    w.Key("failed").Bool(r.failed);
    w.Key("ticks").Int(r.ticks);
    w.Key("K1Count").Int(r.K1Count);
    w.Key("K2Count").Int(r.K2Count);
    if (withJudgements) {
        w.Key("judgements").BeginArray();
        for (const auto& j : r.judgements) {
            w.BeginObject();
            w.Key("tick").Int(j.tick);
            w.Key("note").Int(std::int64_t(j.note));
            w.Key("kind").String(JudgeKindName(j.kind));
            w.Key("delta").Int(j.delta);
            w.Key("points").Int(j.points);
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
    std::string out = w.Take();
    out.push_back('\n');
    return out;
}

}  // namespace qv::play

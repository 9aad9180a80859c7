/*
 * Checks a submitted play by judging its replay again and comparing the result with what the
 * submission and the replay's header say. VerifyPlay refuses oversized input and a beatmap whose
 * MD5 differs from the claim. It then parses the replay and the beatmap, bounds their lengths and
 * checks the mods. After that it calls JudgeReplay, which plays the replay on a headless simulator
 * under a limit on this thread's processor time. The judged numbers are compared first with the
 * header and then with the claim. Failed or unfinished plays are refused.
 */
#include "verify.h"

#include <algorithm>
#include <time.h>

#include <cmath>

#include <fmt/format.h>

#include "beatmap/beatmap.h"
#include "core/md5.h"
#include "game/play/judge.h"
#include "game/play/replay.h"
#include "game/play/sim.h"
#include "game/play/sliders.h"

namespace qv::server {
namespace {

// Accuracy goes through JSON as the shortest text that reads back exactly;
// a client that writes fewer digits is allowed this much.
bool sameAccuracy(double a, double b) { return std::fabs(a - b) <= 1e-9; }

// Processor time of the calling thread alone, in milliseconds, so time spent off the processor
// does not count against the budget; 2 s and 500000000 ns give 2500.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

}  // namespace

// The game's replay run (the recorded inputs at their steps, with the
// recorded modifiers and offsets, to the recorded last step or the fail),
// with a limit on the processor time it may take: nothing when it ran out.
std::optional<play::SimResult> JudgeReplay(beatmap::Beatmap& bm, const play::Replay& replay,
                                           std::chrono::milliseconds budget) {
    const play::ReplayHeader& h = replay.header;
    play::SimOptions opts;
    (void)play::EnableMods(opts.mods, h.mods);  // the reader let only known IDs through
    opts.hitOffset = h.hitOffset;
    opts.setOffset = h.setOffset;
    play::Simulator sim(bm, opts);
    play::LoadReplayInto(sim.State(), replay);
    // The last step to run is the recorded end step less both offsets, taken through play::SubSat.
    const std::int64_t lastTick = play::SubSat(sim.State().endStep, std::int64_t(h.hitOffset) + h.setOffset);
    const double until = threadCpuMs() + double(budget.count());
    play::SimResult r;
    // Each step gets no input of its own; what is played is the replay loaded into the state
    // above.
    const play::TickInput none;
    for (std::int64_t k = 0;; ++k) {
        // The clock is read only when k is 0, 64, 128 and so on, so a run can pass its limit by up
        // to 63 steps.
        if ((k & 63) == 0 && threadCpuMs() > until) return std::nullopt;
        if (sim.Step(none).failed) {
            r.failed = true;
            break;
        }
        // Step k runs before this test, so steps 0 through lastTick are run, and at least one step
        // runs even when lastTick is zero or below.
        if (k >= lastTick) break;
    }
    const play::PlayState& p = sim.State();
    r.score = p.score;
    r.combo = p.comboCount;
    r.maxCombo = p.maxCombo;
    r.perfect = p.hitPerfectCount;
    r.good = p.hitGoodCount;
    r.miss = p.hitMissCount;
    // Accuracy is worked out again from the three counts.
    r.accuracy = play::FinalAccuracy(r.perfect, r.good, r.miss);
    r.hp = p.hp;
    r.ticks = sim.Ticks();
    r.K1Count = p.K1Count;
    r.K2Count = p.K2Count;
    return r;
}

namespace {

// The list is sorted as a copy, so the order does not matter: {"TR","NF"} and {"NF","TR"} both
// give "NF,TR", and an empty list gives "none". Duplicates stay, so {"NF","NF"} differs from
// {"NF"}.
std::string modsText(std::vector<std::string> mods) {
    if (mods.empty()) return "none";
    std::sort(mods.begin(), mods.end());
    std::string out;
    for (const auto& m : mods) out += (out.empty() ? "" : ",") + m;
    return out;
}

}  // namespace

Result<Judged> VerifyPlay(const Claim& claim, std::string_view beatmapText, std::string_view replayText,
                          std::chrono::milliseconds budget) {
    if (beatmapText.size() > kMaxBeatmapText) return Fail("beatmap: larger than {} bytes", kMaxBeatmapText);
    if (replayText.size() > kMaxReplayText) return Fail("replay: larger than {} bytes", kMaxReplayText);
    if (const std::string md5 = MD5Hex(beatmapText); md5 != claim.beatmapMD5)
        return Fail("beatmap: its MD5 is {}, not beatmap_md5 {}", md5, claim.beatmapMD5);

    auto replay = play::ParseReplay(replayText);
    if (!replay) return Fail("replay: {}", replay.error().what());
    if (auto same = play::CheckReplayBeatmap(*replay, claim.beatmapMD5); !same)
        return Fail("replay: {}", same.error().what());
    const play::ReplayHeader& h = replay->header;

    beatmap::Beatmap bm = beatmap::ParseOSUData(beatmapText);
    if (bm.Mode != 0) return Fail("beatmap: not a standard-mode difficulty (mode {})", bm.Mode);
    if (bm.Notes.empty()) return Fail("beatmap: no notes");
    std::int64_t lastEnd = 0;
    // The play ends at the latest end among the notes; starting from 0 means a negative end never
    // lowers it.
    for (const auto& n : bm.Notes) lastEnd = std::max(lastEnd, play::sliderEndTime(n));
    if (lastEnd > kMaxPlayMs) return Fail("beatmap: longer than {} minutes", kMaxPlayMs / 60000);
    // With a last object at 120000 and endStep 131500, the tail is 11.5 s, over the 10 s allowed,
    // so the replay is refused.
    if (h.endStep > lastEnd + kMaxReplayTailMs)
        return Fail("replay: ends {:.1f} s after the beatmap's last object (at most {} s)",
                    double(h.endStep - lastEnd) / 1000, kMaxReplayTailMs / 1000);
    // Mods are compared only when the submission names them; otherwise the replay's mods are the
    // ones returned.
    if (claim.mods && modsText(*claim.mods) != modsText(h.mods))
        return Fail("mods: the replay was played with {}, the submission says {}", modsText(h.mods),
                    modsText(*claim.mods));

    const auto result = JudgeReplay(bm, *replay, budget);
    if (!result) return Fail("replay: takes too long to judge");
    const play::SimResult& j = *result;

    // The header is what the game recorded: a header that judges otherwise
    // was edited.
    struct Field {
        const char* name;
        std::string recorded, judged;
    };
    // Each value is formatted to text so that fields of different types can share one table; a
    // bool becomes true or false.
    auto s = [](auto v) { return fmt::format("{}", v); };
    const Field header[] = {
        {"score", s(h.score), s(j.score)},
        {"perfect", s(h.perfect), s(j.perfect)},
        {"good", s(h.good), s(j.good)},
        {"miss", s(h.miss), s(j.miss)},
        {"combo", s(h.combo), s(j.combo)},
        {"max_combo", s(h.maxCombo), s(j.maxCombo)},
        {"failed", s(h.failed), s(j.failed)},
    };
    // The header is checked before the submission, so an edited replay is reported as edited
    // rather than as a mismatch.
    for (const auto& f : header)
        if (f.recorded != f.judged)
            return Fail("replay: its header says {} {}, judged again it is {}", f.name, f.recorded, f.judged);
    if (!sameAccuracy(h.accuracy, j.accuracy))
        return Fail("replay: its header says accuracy {}, judged again it is {}", h.accuracy, j.accuracy);

    const Field body[] = {
        {"score", s(claim.score), s(j.score)},
        {"perfects", s(claim.perfects), s(j.perfect)},
        {"goods", s(claim.goods), s(j.good)},
        {"misses", s(claim.misses), s(j.miss)},
        {"combo", s(claim.combo), s(j.combo)},
    };
    for (const auto& f : body)
        if (f.recorded != f.judged)
            return Fail("{}: the replay judges to {}, the submission says {}", f.name, f.judged, f.recorded);
    if (!sameAccuracy(claim.accuracy, j.accuracy))
        return Fail("accuracy: the replay judges to {}, the submission says {}", j.accuracy, claim.accuracy);

    // The fail test comes after the comparisons, so a failed play that everything agrees on is
    // refused for failing.
    if (j.failed) return Fail("the play failed: a failed play is no score");
    const std::int64_t judged = std::int64_t(j.perfect) + j.good + j.miss;
    if (judged != std::int64_t(bm.Notes.size()))
        return Fail("replay: ends before every note is judged ({} of {})", judged, bm.Notes.size());

    // The note count is the beatmap's, which the check above has matched with the judged total.
    return Judged{h.mods, j.maxCombo, std::int64_t(bm.Notes.size())};
}

}  // namespace qv::server

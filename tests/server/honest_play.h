#pragma once
// Plays for the server tests, recorded the way the game records them: a
// small beatmap written as .osu text, played headlessly through the game's
// own play rules (the simulator's ticks, a press per note at a chosen
// offset, the cursor on the note), and the recording captured from the play
// state. Nothing about the results is written by hand: whatever the rules
// make of the presses is what the replay holds.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "core/md5.h"
#include "game/play/replay.h"
#include "game/play/sim.h"
#include "game/play/sliders.h"
#include "play/map_builder.h"

namespace qv::testsupport {

// A dozen circles and two sliders; od tells one difficulty from another.
inline std::string FixtureMap(double od = 5, int notes = 14) {
    qv::testing::MapSpec m;
    m.od = od;
    m.timing.push_back("0,500,4,2,0,60,1,0");
    std::int64_t t = 1000;
    for (int i = 0; i < notes; ++i) {
        const int x = 96 + (i * 53) % 320;
        if (i % 6 == 5) {
            m.slider(t, 120, 1, x);
            t += 700;
        } else {
            m.circle(t, x);
            t += 350;
        }
    }
    return m.text();
}

struct RecordedPlay {
    std::string osu, md5;
    play::Replay replay;
    std::string text;  // the replay file
    play::SimResult result;
    bool failed = false;

    // The submission's JSON body, as the game sends it with its replay.
    std::string Body(const std::string& username = "alice") const;
};

struct PlayPlan {
    // Per note: how far off its time the press lands (ms); nothing skips it.
    std::vector<std::optional<int>> offsets;
    std::vector<std::string> mods;  // NF, NA, TR
    // Stops the play (as if left) once this many ticks have run; 0: plays to
    // the end.
    std::int64_t stopAfterTicks = 0;
};

// A key of the plan: down or up at a song time (us), with the cursor on x.
struct PlannedKey {
    std::int64_t us;
    int key;
    bool down;
    double x;
};

// Runs the play tick by tick (ending as the game does: at a fail, or after
// the fade that follows the last judgement) and captures its recording.
inline play::Replay RecordPlay(beatmap::Beatmap& bm, const play::SimOptions& opts, const std::vector<PlannedKey>& keys,
                               std::int64_t stopAfterTicks, bool& failed) {
    play::Simulator sim(bm, opts);
    bool held[3] = {false, false, false};
    double cursor = 256;
    std::size_t next = 0;
    std::int64_t fadeLeft = -1;
    std::vector<play::KeyPress> presses;
    failed = false;
    for (std::int64_t k = 0; k < 600'000; ++k) {
        if (stopAfterTicks && k >= stopAfterTicks) break;
        play::TickInput in;
        presses.clear();
        for (; next < keys.size() && keys[next].us <= k * 1000; ++next) {
            const PlannedKey& e = keys[next];
            if (held[e.key] == e.down) continue;
            held[e.key] = e.down;
            if (e.down) cursor = e.x;
            presses.push_back({e.key, sim.StartTime() + std::chrono::microseconds(e.us), e.down});
            (e.key == 1 ? in.k1Pressed : in.k2Pressed) |= e.down;
        }
        in.presses = presses;
        in.k1Held = held[1];
        in.k2Held = held[2];
        in.cursorX = cursor;
        sim.fadeActive = fadeLeft >= 0;
        const play::TickOutcome o = sim.Step(in);
        if (o.failed) {
            failed = true;
            break;
        }
        if (o.ended && fadeLeft < 0) fadeLeft = 350;
        if (fadeLeft >= 0 && fadeLeft-- == 0) break;
    }
    return play::CaptureReplay(sim.State(), opts.mods, 0, 0, failed);
}

inline RecordedPlay PlayHonestly(const std::string& osu, const PlayPlan& plan = {}) {
    RecordedPlay out;
    out.osu = osu;
    out.md5 = MD5Hex(osu);
    beatmap::Beatmap bm = beatmap::ParseOSUData(osu);
    play::SimOptions opts;
    (void)play::EnableMods(opts.mods, plan.mods);
    opts.mapPath = "fixture.osu";

    // The keys, alternating, down at the note's time plus its offset and up
    // 40 ms later (a slider held to its end).
    std::vector<PlannedKey> keys;
    for (std::size_t i = 0; i < bm.Notes.size(); ++i) {
        const auto& n = bm.Notes[i];
        const std::optional<int> off = i < plan.offsets.size() ? plan.offsets[i] : std::optional<int>(0);
        if (!off) continue;
        const int key = i % 2 ? 2 : 1;
        const std::int64_t down = (n.Time + *off) * 1000;
        const std::int64_t up = n.IsSlider ? play::sliderEndTime(n) * 1000 + 1000 : down + 40'000;
        keys.push_back({down, key, true, double(n.X)});
        keys.push_back({up, key, false, double(n.X)});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const PlannedKey& a, const PlannedKey& b) { return a.us < b.us; });

    out.replay = RecordPlay(bm, opts, keys, plan.stopAfterTicks, out.failed);
    play::ReplayHeader& h = out.replay.header;
    h.beatmapMD5 = out.md5;
    h.beatmapFile = "Fixture - Server Test (Tester) [Normal].osu";
    h.player = "alice";
    h.playedAt = "2026-01-31T09:05:07Z";
    out.text = play::FormatReplay(out.replay);
    out.result = play::RunReplay(bm, out.replay);
    return out;
}

inline std::string RecordedPlay::Body(const std::string& username) const {
    const play::ReplayHeader& h = replay.header;
    JsonWriter w(0);
    w.BeginObject();
    w.Field("accuracy", h.accuracy);
    w.Field("beatmap", osu);
    w.Field("beatmap_md5", md5);
    w.Key("combo").Int(h.combo);
    w.Key("goods").Int(h.good);
    w.Key("misses").Int(h.miss);
    w.Key("perfects").Int(h.perfect);
    w.Field("replay", text);
    w.Key("score").Int(h.score);
    w.Field("username", username);
    w.EndObject();
    return w.Take();
}

}  // namespace qv::testsupport

/*
 * Builds beatmap text from seeded parameters, and plays a parsed beatmap as a simulated player,
 * returning the replay the game's own capture produces. MakeMapText draws every choice from one
 * mt19937 seeded with m.seed, so equal MapParams give equal text. RecordPlay first plans a press
 * and a release for each note it does not skip, and sorts them by time. It then calls
 * play::updatePlaying once per simulated millisecond with the keys that fell due, a cursor gliding
 * toward the next note, and a sound position that sometimes stalls or skips. It stops on failure,
 * after a short fade once the play ends, or at a cap of 60 s past the last note.
 */
#include "live_play.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <random>

#include "audio/streamer.h"
#include "game/play/judge.h"
#include "game/play/sliders.h"
#include "game/play/sim.h"
#include "game/play/start.h"
#include "game/play/tick.h"

namespace qv::benchreplay {

using namespace std::chrono_literals;

std::string MakeMapText(const MapParams& m) {
    std::mt19937 rng(m.seed);
    std::string s = "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nMode: 0\n\n[Metadata]\n";
    s += fmt::format("Title:Generated {}\nVersion:{:.1f} nps\n\n[Difficulty]\n", m.seed, m.notesPerSecond);
    s += fmt::format("HPDrainRate:5\nCircleSize:{}\nOverallDifficulty:{}\nApproachRate:{}\nSliderMultiplier:1.4\n\n",
                     m.cs, m.od, m.ar);
    std::string objects;
    std::vector<std::pair<std::int64_t, std::int64_t>> breaks;
    // Milliseconds between objects: about 166.7 at 6 notes a second.
    const double gap = 1000.0 / m.notesPerSecond;
    const std::int64_t end = std::int64_t(m.seconds * 1000);
    double t = 1500;
    double x = 256;
    while (t < end) {
        // A break has a 1 in 400 chance per object, and only while more than 8000 ms remain. It
        // spans t+500 to t+5500, and t then jumps 6500, so the next object comes 1000 ms after the
        // break ends.
        if (m.breaks && rng() % 400 == 0 && t + 8000 < end) {
            breaks.push_back({std::int64_t(t) + 500, std::int64_t(t) + 5500});
            t += 6500;
        }
        // A random walk of up to 120 either way, kept within 16..496.
        x = std::clamp(x + double(int(rng() % 241) - 120), 16.0, 496.0);
        const std::int64_t at = std::int64_t(t);
        if (int(rng() % 100) < m.sliderPercent) {
            double len = 60 + double(rng() % 240);
            int rep = 1 + int(rng() % 2);
            objects += fmt::format("{},192,{},2,0,L|{}:192,{},{}\n", int(x), at, int(x) + 80, rep, len);
            // Time advances by len / 1.4 per repeat plus one gap: a length of 140 with two repeats
            // adds 200 ms plus the gap.
            t += len / 1.4 * rep + gap;
        } else {
            objects += fmt::format("{},192,{},1,{},0:0:0:0:\n", int(x), at, int(rng() % 4) * 2);
            t += gap * (rng() % 6 == 0 ? 0.5 : 1.0);
        }
    }
    // Breaks are found during the loop but their section comes before the objects, so the object
    // text is appended last.
    s += "[Events]\n";
    for (auto [a, b] : breaks) s += fmt::format("2,{},{}\n", a, b);
    // A beat is two gaps: 200 ms at 10 notes a second.
    s += fmt::format("\n[TimingPoints]\n0,{},4,2,0,60,1,0\n\n[HitObjects]\n", gap * 2);
    return s + objects;
}

namespace {

struct Planned {
    std::int64_t us;  // when it happens, on the wall clock after the start
    int key;          // 1, 2
    bool down;
};

}  // namespace

play::Replay RecordPlay(beatmap::Beatmap& bm, const PlayerParams& pp) {
    std::mt19937 rng(pp.seed);
    std::normal_distribution<double> spread(0, pp.timingSpreadMs);
    std::uniform_int_distribution<int> pct(0, 99);

    // Presses (wall time = song time, pauses aside) and where the mouse heads.
    std::vector<Planned> keys;
    int key = 1;
    for (const auto& n : bm.Notes) {
        if (pct(rng) < pp.skipPercent) continue;
        const double at = double(n.Time) + spread(rng);
        const double hold = n.IsSlider ? double(play::sliderEndTime(n) - n.Time) + spread(rng) : 40 + pct(rng);
        keys.push_back({std::int64_t(at * 1000), key, true});
        keys.push_back({std::int64_t((at + std::max(5.0, hold)) * 1000), key, false});
        key = 3 - key;
    }
    std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.us < b.us; });

    auto mods = play::DefaultMods();
    (void)play::EnableMods(mods, pp.mods);
    play::PlayState p;
    play::beginStart(p);
    play::setCurrentBeatmap(p, bm);
    const TimePoint t0 = TimePoint(1h);
    play::StartParams params{"generated.osu", pp.setOffset, 60, mods, t0};
    (void)play::startPlay(p, {std::make_shared<audio::Silence>(-1), 44100}, nullptr, params);

    constexpr int W = 1920, H = 1080;
    double mouse = W / 2.0;
    std::size_t nextKey = 0, nextNote = 0;
    std::int64_t track = 0, pausedUs = 0, pauseLeft = -1;
    bool held[3] = {false, false, false};
    bool failed = false;
    std::int64_t fadeLeft = -1;
    // The last note's end plus 2 s; an empty map gives 0.
    const std::int64_t lastMs = bm.Notes.empty() ? 0 : play::sliderEndTime(bm.Notes.back()) + 2000;
    std::vector<play::KeyPress> presses;
    for (std::int64_t tick = 0;; ++tick) {
        const TimePoint now = t0 + std::chrono::milliseconds(tick);
        play::TickInput in;
        presses.clear();
        // While paused, escape goes out on the tick the countdown reaches zero, and each paused
        // tick adds 1000 µs that song time leaves out.
        if (pauseLeft >= 0) {
            in.escape = pauseLeft-- == 0;
            pausedUs += 1000;
        } else {
            // A sound clock as the game reads it: a step of 1 ms, now and
            // then none or two (the device's periods against the tick's).
            int r = pct(rng);
            track += r < 3 ? 0 : r < 6 ? 2 : 1;
            // After 3 s of track time, a pause has a 1/100 × 2/100 = 1 in 5000 chance per tick and
            // lasts 300..2280 ticks.
            in.escape = pp.pauses && track > 3000 && pct(rng) == 0 && pct(rng) < 2;
            if (in.escape) pauseLeft = 300 + pct(rng) * 20;
        }
        // Keys in the order they happen, taken up by this tick.
        const std::int64_t songUs = tick * 1000 - pausedUs;
        while (nextKey < keys.size() && keys[nextKey].us <= songUs) {
            const Planned& k = keys[nextKey++];
            // Keys that fall due during a pause are dropped. So is a press of a key already down,
            // or a release of one already up.
            if (pauseLeft >= 0 || held[k.key] == k.down) continue;
            held[k.key] = k.down;
            // The stamp is set back by how late this tick is, which keeps each key's placement
            // finer than the 1 ms tick.
            presses.push_back({k.key, now - std::chrono::microseconds(songUs - k.us), k.down});
            (k.key == 1 ? in.k1Pressed : in.k2Pressed) |= k.down;
        }
        // The mouse glides towards the next note's column, a pixel at a time.
        while (nextNote < bm.Notes.size() && bm.Notes[nextNote].Time < songUs / 1000) ++nextNote;
        if (nextNote < bm.Notes.size()) {
            // At 1920×1080 the scale is 1080/512 ≈ 2.11 and the field starts at x 420, so a note
            // at X 256 aims at 960.
            const double s = std::min(W / 512.0, H / 512.0);
            const double target = 0.5 * (W - 512 * s) + double(bm.Notes[nextNote].X) * s;
            mouse += std::clamp(target - mouse, -6.0, 6.0);
        }
        in.presses = presses;
        in.k1Held = held[1];
        in.k2Held = held[2];
        in.cursorX = play::cursorPlayfieldX(int(std::lround(mouse)), W, H);

        play::TickContext ctx;
        ctx.now = now;
        ctx.mods = mods;
        ctx.hitOffset = pp.hitOffset;
        ctx.setOffset = pp.setOffset;
        ctx.backgroundDim = 60;
        ctx.fadeActive = fadeLeft >= 0;
        // The game's track follows the jittered clock only while neither this loop nor the play
        // state is paused.
        if (pauseLeft < 0 && !p.paused) p.tracker->ForceMs(track);
        play::TickOutcome out = play::updatePlaying(p, in, ctx);
        if (out.failed) {
            failed = true;
            break;
        }
        // Once the play ends, about 350 more ticks run with the fade flagged before the loop
        // stops.
        if (out.ended && fadeLeft < 0) fadeLeft = 350;
        if (fadeLeft >= 0 && fadeLeft-- == 0) break;
        if (track > lastMs + 60000) break;  // never, but a generator bug must not hang the figures
    }
    play::Replay r = play::CaptureReplay(p, mods, pp.hitOffset, pp.setOffset, failed);
    r.header.player = "Generated";
    r.header.playedAt = "2026-12-16T00:00:00Z";
    return r;
}

}  // namespace qv::benchreplay

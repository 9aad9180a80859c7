/*
 * Writes and reads the replay text format and moves replays into and out of a PlayState.
 * FormatReplay emits a header of key/value lines, a blank line and one line per input. ParseReplay
 * reads the same layout back, refusing missing or malformed values, out-of-order steps and a count
 * mismatch. Times pass through FormatSongUs and ParseSongUs as ms with three decimals, held in µs.
 * CaptureReplay takes a play's results and applied inputs with the summed offsets removed from the
 * steps, and LoadReplayInto adds them back so ticks apply the recorded inputs.
 */
#include "game/play/replay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "core/atomic_file.h"
#include "game/play/inputs.h"
#include "game/play/judge.h"
#include "leaderboard/timestamp.h"

namespace qv::play {

namespace {

// Song times beyond this are not a play (about 3 years).
constexpr std::int64_t kMaxAbsUs = std::int64_t{1} << 56;

// Whole-string parse: trailing characters such as "12x" or an out-of-range value make it fail, and
// on failure from_chars leaves v unchanged.
template <class T>
bool parseNumber(std::string_view s, T& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// A header value on one line: control characters become spaces.
std::string oneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

// Splits on runs of spaces and tabs and drops empty pieces, so "  1000.250\tK1  down" gives three
// fields; '\r' is not a separator here because nextLine strips it first.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// These words must match what parseInputLine accepts so each formatted event reads back; "?" is
// only reached for a value outside the enum.
const char* kindText(InputEvent::Kind k) {
    switch (k) {
        case InputEvent::K1Down: return "K1 down";
        case InputEvent::K1Up: return "K1 up";
        case InputEvent::K2Down: return "K2 down";
        case InputEvent::K2Up: return "K2 up";
        case InputEvent::Cursor: return "cursor";
    }
    return "?";
}

// Only lowercase hex is accepted, so an MD5 written in uppercase is refused by the parser.
bool isHex32(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Builds one event: the time from the first field, then the kind words, then an optional trailing
// "@" field that overrides the step the input is applied in; lineNo is used only in messages.
Result<InputEvent> parseInputLine(std::string_view line, std::size_t lineNo) {
    auto f = fields(line);
    InputEvent e;
    auto us = f.empty() ? std::nullopt : ParseSongUs(f[0]);
    if (!us) return Fail("line {}: \"{}\" is not a song time in ms", lineNo, f.empty() ? "" : std::string(f[0]));
    e.us = *us;
    std::size_t n = f.size();
    // The "@" field is removed before counting, so both kind forms have exactly three fields with
    // or without it.
    bool late = n > 0 && f[n - 1].starts_with('@');
    if (late) --n;
    if (n == 3 && (f[1] == "K1" || f[1] == "K2") && (f[2] == "down" || f[2] == "up")) {
        bool k1 = f[1] == "K1", down = f[2] == "down";
        e.kind = k1 ? (down ? InputEvent::K1Down : InputEvent::K1Up) : (down ? InputEvent::K2Down : InputEvent::K2Up);
    } else if (n == 3 && f[1] == "cursor") {
        e.kind = InputEvent::Cursor;
        if (!parseNumber(f[2], e.x) || !std::isfinite(e.x))
            return Fail("line {}: \"{}\" is not a playfield x", lineNo, std::string(f[2]));
    } else {
        return Fail("line {}: expected \"<ms> K1|K2 down|up\" or \"<ms> cursor <x>\", with \"@<ms>\" after "
                    "it when late",
                    lineNo);
    }
    // Without "@" the step is the natural one for the time, which is exactly the case where
    // FormatReplay omits the suffix.
    e.step = NaturalStep(e.us, 0);
    if (late) {
        // "@<step>" or "@<step>+<run>"
        std::string_view at = f.back().substr(1);
        // find gives npos when there is no '+', and min turns that into at.size(), leaving run
        // empty; for "1182+2", run is "+2" and at becomes "1182".
        std::string_view run = at.substr(std::min(at.size(), at.find('+')));
        at = at.substr(0, at.size() - run.size());
        std::int64_t s = 0;
        // The step is in ms, so it is bounded by the µs limit divided by 1000; a run count must be
        // positive, since "+0" would mean the same as no run.
        bool ok = parseNumber(at, s) && std::abs(s) <= kMaxAbsUs / 1000 &&
                  (run.empty() || (parseNumber(run.substr(1), e.rerun) && e.rerun > 0));
        // A step's own run comes at or after the input; a further run of a
        // step that had run before it may come later than the input's step.
        if (!ok || (e.rerun == 0 && s < e.step))
            return Fail("line {}: \"{}\" is not a step at or after the input's time", lineNo,
                        std::string(f.back()));
        e.step = s;
    }
    return e;
}

}  // namespace

std::string FormatSongUs(std::int64_t us) {
    // Negation is done in unsigned arithmetic so the most negative int64 does not overflow; -500
    // gives a=500 and "-0.500", and 1000250 gives "1000.250".
    std::uint64_t a = us < 0 ? std::uint64_t(0) - std::uint64_t(us) : std::uint64_t(us);
    return fmt::format("{}{}.{:03}", us < 0 ? "-" : "", a / 1000, a % 1000);
}

// Accepts an optional '-', 1 to 15 digits, then optionally '.' followed by 1 to 3 digits; no '+',
// spaces or exponent are allowed.
std::optional<std::int64_t> ParseSongUs(std::string_view s) {
    bool neg = !s.empty() && s.front() == '-';
    if (neg) s.remove_prefix(1);
    std::string_view whole = s.substr(0, s.find('.'));
    std::string_view frac = whole.size() < s.size() ? s.substr(whole.size() + 1) : std::string_view();
    auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // At most 15 whole digits keep ms * 1000 inside int64; "1." (a dot with no decimals) and "-"
    // alone are refused.
    if (whole.empty() || whole.size() > 15 || frac.size() > 3 || (whole.size() < s.size() && frac.empty()) ||
        !digits(whole) || !digits(frac))
        return std::nullopt;
    std::int64_t ms = 0, part = 0;
    if (!parseNumber(whole, ms)) return std::nullopt;
    if (!frac.empty() && !parseNumber(frac, part)) return std::nullopt;
    // Scales the fraction to µs: "1.5" gives part 5, then 500, and us 1000500.
    for (std::size_t i = frac.size(); i < 3; ++i) part *= 10;
    std::int64_t us = ms * 1000 + part;
    // Checked before the sign is applied, so the same bound holds for negative times.
    if (us > kMaxAbsUs) return std::nullopt;
    return neg ? -us : us;
}

// Writes the header in a fixed key order, then the blank line ParseReplay takes as the header's
// end, then one line per event; the events count written is the vector's size, which the parser
// checks against the lines.
std::string FormatReplay(const Replay& r) {
    const ReplayHeader& h = r.header;
    std::string mods;
    // Mods are comma-joined; "-" stands for an empty list, and the parser maps it back to none.
    for (const auto& m : h.mods) mods += (mods.empty() ? "" : ",") + oneLine(m);
    std::string out = fmt::format(
        "{} {}\nbeatmap_md5 {}\nbeatmap_file {}\nplayer {}\nmods {}\nhit_offset {}\nset_offset {}\nscore {}\n"
        "max_combo {}\ncombo {}\nperfect {}\ngood {}\nmiss {}\naccuracy {}\nfailed {}\nplayed_at {}\n"
        "first_step {}\nend_step {}\nevents {}\n\n",
        kReplayMagic, h.version, oneLine(h.beatmapMD5), oneLine(h.beatmapFile), oneLine(h.player),
        mods.empty() ? "-" : mods, h.hitOffset, h.setOffset, h.score, h.maxCombo, h.combo, h.perfect, h.good, h.miss,
        h.accuracy, h.failed ? 1 : 0, oneLine(h.playedAt), h.firstStep, h.endStep, r.events.size());
    // The reserve is only an estimate of bytes per event line, to avoid regrowth.
    out.reserve(out.size() + r.events.size() * 20);
    for (const InputEvent& e : r.events) {
        out += FormatSongUs(e.us);
        out += ' ';
        out += kindText(e.kind);
        // Shortest form that reads back as the same double.
        if (e.kind == InputEvent::Cursor) out += fmt::format(" {}", e.x);
        // A rerun always needs the "@step" part because "+n" is parsed only after it; otherwise
        // the suffix is written only when the step is not the natural one, so parseInputLine
        // rebuilds the same step.
        if (e.step != NaturalStep(e.us, 0) || e.rerun) out += fmt::format(" @{}", e.step);
        if (e.rerun) out += fmt::format("+{}", e.rerun);
        out += '\n';
    }
    return out;
}

// Reads the magic/version line, then the header, then the inputs, returning the first refusal with
// its line number where there is one.
Result<Replay> ParseReplay(std::string_view text) {
    Replay r;
    ReplayHeader& h = r.header;
    std::size_t lineNo = 0;
    // Hands out one line at a time and strips a trailing '\r', so CRLF files parse the same;
    // lineNo counts every line taken, blank ones included.
    auto nextLine = [&]() -> std::optional<std::string_view> {
        if (text.empty()) return std::nullopt;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNo;
        return line;
    };

    auto first = nextLine();
    auto magic = first ? fields(*first) : std::vector<std::string_view>{};
    // The first line must be exactly two fields: the magic word and a version number.
    if (magic.size() != 2 || magic[0] != kReplayMagic) return Fail("not a Quorvel replay (no \"{}\" line)", kReplayMagic);
    if (!parseNumber(magic[1], h.version)) return Fail("not a Quorvel replay (bad version \"{}\")", std::string(magic[1]));
    if (h.version != kReplayFormatVersion)
        return Fail("replay format version {} is not supported (this game reads version {})", h.version,
                    kReplayFormatVersion);

    // Header: "key value" lines up to a blank line. Unknown keys are skipped.
    std::vector<std::string> seen;
    // -1 means "no events key yet"; the required-key check below catches its absence before the
    // value is used.
    std::int64_t events = -1;
    for (;;) {
        auto line = nextLine();
        if (!line) return Fail("the header does not end (no blank line)");
        if (line->empty()) break;
        // The key runs to the first space and the value is the rest of the line, spaces included,
        // so a file name like "Artist - Title" survives; a line with no space has an empty value.
        std::size_t sp = line->find(' ');
        std::string key(line->substr(0, sp));
        std::string_view value = sp == std::string_view::npos ? std::string_view() : line->substr(sp + 1);
        auto bad = [&] { return Fail("line {}: bad {} \"{}\"", lineNo, key, std::string(value)); };
        auto num = [&](auto& v) { return parseNumber(value, v); };
        bool ok = true;
        // A key given twice keeps its last value.
        if (key == "beatmap_md5") {
            h.beatmapMD5 = std::string(value);
            ok = isHex32(value);
        } else if (key == "beatmap_file") {
            h.beatmapFile = std::string(value);
        } else if (key == "player") {
            h.player = std::string(value);
        } else if (key == "mods") {
            // A repeated mods line replaces the earlier list instead of extending it.
            h.mods.clear();
            if (value != "-") {
                // IDs are split on commas and each must be NF, NA or TR; an empty piece, as in
                // "NF,,NA", fails.
                for (std::string_view v = value; ok && !v.empty();) {
                    std::string_view id = v.substr(0, v.find(','));
                    ok = id == "NF" || id == "NA" || id == "TR";  // an Autoplay play is never recorded
                    h.mods.emplace_back(id);
                    v = id.size() < v.size() ? v.substr(id.size() + 1) : std::string_view();
                }
            }
        } else if (key == "hit_offset") {
            ok = num(h.hitOffset);
        } else if (key == "set_offset") {
            ok = num(h.setOffset);
        } else if (key == "score") {
            ok = num(h.score);
        } else if (key == "max_combo") {
            ok = num(h.maxCombo);
        } else if (key == "combo") {
            ok = num(h.combo);
        } else if (key == "perfect") {
            ok = num(h.perfect) && h.perfect >= 0;
        } else if (key == "good") {
            ok = num(h.good) && h.good >= 0;
        } else if (key == "miss") {
            ok = num(h.miss) && h.miss >= 0;
        } else if (key == "accuracy") {
            ok = num(h.accuracy) && std::isfinite(h.accuracy);
        } else if (key == "failed") {
            // Only "0" and "1" are accepted; something like "true" is refused.
            ok = value == "0" || value == "1";
            h.failed = value == "1";
        } else if (key == "played_at") {
            h.playedAt = std::string(value);
        } else if (key == "first_step") {
            // Steps are in ms, so the µs bound is divided by 1000.
            ok = num(h.firstStep) && std::abs(h.firstStep) < kMaxAbsUs / 1000;
        } else if (key == "end_step") {
            ok = num(h.endStep) && std::abs(h.endStep) < kMaxAbsUs / 1000;
        } else if (key == "events") {
            ok = num(events) && events >= 0;
        } else {
            // Unknown keys are skipped without being recorded as seen.
            continue;
        }
        if (!ok) return bad();
        seen.push_back(key);
    }
    // beatmap_file, player, combo, played_at and mods may be absent; every key listed here must
    // have appeared at least once.
    for (const char* k : {"beatmap_md5", "hit_offset", "set_offset", "score", "max_combo", "perfect", "good", "miss",
                          "accuracy", "failed", "first_step", "end_step", "events"}) {
        if (std::find(seen.begin(), seen.end(), k) == seen.end()) return Fail("the header has no {}", k);
    }
    // Both steps are known to be set at this point; equal steps are allowed.
    if (h.endStep < h.firstStep) return Fail("end_step {} is before first_step {}", h.endStep, h.firstStep);

    // The inputs, in the order the play applied them.
    r.events.reserve(std::size_t(std::min<std::int64_t>(events, 1 << 20)));
    while (auto line = nextLine()) {
        // Blank lines between inputs are ignored.
        if (line->empty()) continue;
        auto e = parseInputLine(*line, lineNo);
        if (!e) return std::unexpected(e.error());
        // Order is by (step, rerun): a line may repeat the previous step only with an equal or
        // higher rerun, so "@1182+1" after "@1182" passes and "@1182" after "@1182+1" does not.
        if (!r.events.empty() && std::pair(e->step, e->rerun) < std::pair(r.events.back().step, r.events.back().rerun))
            return Fail("line {}: inputs out of order (step {} after step {})", lineNo, e->step, r.events.back().step);
        r.events.push_back(*e);
    }
    // Checked only after all lines are read, so a file cut short reports a count mismatch rather
    // than a line error.
    if (std::int64_t(r.events.size()) != events)
        return Fail("the header counts {} inputs, the file has {}", events, r.events.size());
    return r;
}

Result<Replay> LoadReplayFile(const std::string& path) {
    auto text = ReadRegularFile(path, kMaxReplayBytes);
    // Read errors pass through unchanged; parse errors get the path in front.
    if (!text) return std::unexpected(text.error());
    auto r = ParseReplay(*text);
    if (!r) return Fail("{}: {}", path, r.error().what());
    return r;
}

Result<> CheckReplayBeatmap(const Replay& r, std::string_view beatmapMD5) {
    // Plain string comparison, so the given MD5 must be in the same lowercase hex form the parser
    // requires.
    if (r.header.beatmapMD5 != beatmapMD5)
        return Fail("the replay is of another difficulty (MD5 {}, this one is {})", r.header.beatmapMD5,
                    std::string(beatmapMD5));
    return {};
}

std::string ReplayFileName(std::int64_t unixSeconds, std::string_view beatmapMD5) {
    return fmt::format("{}-{}.qvr", leaderboard::UTCFileStamp(unixSeconds), beatmapMD5);
}

Replay CaptureReplay(const PlayState& p, std::span<const ModOption> mods, int hitOffset, int setOffset,
                     bool failed) {
    Replay r;
    ReplayHeader& h = r.header;
    // AUTO is never recorded, matching the parser, which refuses it; the other enabled IDs keep
    // table order.
    for (const auto& m : mods)
        if (m.Enabled && m.ID != "AUTO") h.mods.push_back(m.ID);
    h.hitOffset = hitOffset;
    h.setOffset = setOffset;
    h.score = p.score;
    h.maxCombo = p.maxCombo;
    h.combo = p.comboCount;
    h.perfect = p.hitPerfectCount;
    h.good = p.hitGoodCount;
    h.miss = p.hitMissCount;
    h.accuracy = FinalAccuracy(p.hitPerfectCount, p.hitGoodCount, p.hitMissCount);
    h.failed = failed;
    // The offsets are summed in 64 bits; steps are stored minus this sum and LoadReplayInto adds
    // it back, so with hit 0 and set -5 the sum is -5 and a play step of 1177 is written as 1182.
    const std::int64_t off = std::int64_t(hitOffset) + setOffset;
    // The header must have end_step at or after first_step, so a play that never stepped records 0
    // for first_step, and end_step starts at -1 and is raised to 0.
    h.firstStep = p.stepsStarted ? SubSat(p.firstStep, off) : 0;
    h.endStep = p.stepsStarted ? SubSat(p.lastStep, off) : h.firstStep - 1;
    if (h.endStep < h.firstStep) h.endStep = h.firstStep;
    // Only what a step applied counts; inputs still waiting for theirs did not.
    r.events.assign(p.inputs.begin(), p.inputs.begin() + std::ptrdiff_t(p.inputNext));
    for (InputEvent& e : r.events) e.step = SubSat(e.step, off);
    return r;
}

void ShowRecordedResults(PlayState& p, const ReplayHeader& h) {
    // Accuracy is taken from the header as written, not recomputed from the counts; hp and the
    // other play fields are left as they are.
    p.score = h.score;
    p.maxCombo = h.maxCombo;
    p.comboCount = h.combo;
    p.hitPerfectCount = h.perfect;
    p.hitGoodCount = h.good;
    p.hitMissCount = h.miss;
    p.accuracy = h.accuracy;
}

void LoadReplayInto(PlayState& p, const Replay& r) {
    // The file steps become play steps again by adding the same summed offsets that CaptureReplay
    // took off.
    const std::int64_t off = std::int64_t(r.header.hitOffset) + r.header.setOffset;
    p.inputs = r.events;
    for (InputEvent& e : p.inputs) e.step = AddSat(e.step, off);
    // Ticks read p.inputs from index 0.
    p.inputNext = 0;
    p.replaying = true;
    // The play is marked as already stepping, with lastStep set one below firstStep so the
    // recorded first step is the next one.
    p.stepsStarted = true;
    p.firstStep = AddSat(r.header.firstStep, off);
    p.lastStep = p.firstStep - 1;
    p.endStep = AddSat(r.header.endStep, off);
}

}  // namespace qv::play

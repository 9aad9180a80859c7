// The full .osu reader (ParseOSU), its field readers and the timing defaults.
#include <algorithm>
#include <limits>
#include <numeric>

#include "beatmap/beatmap.h"
#include "beatmap/limits.h"
#include "beatmap/slider_path.h"
#include "beatmap/text.h"
#include "core/md5.h"
#include "core/strings.h"

namespace qv::beatmap {
namespace {

using text::ReadInt;
using text::ReadReal;
using text::TrimSpace;

enum class Section { None, General, Difficulty, Events, Colours, TimingPoints, HitObjects, Other };

Section sectionNamed(std::string_view s) {
    if (s == "[General]") return Section::General;
    if (s == "[Difficulty]") return Section::Difficulty;
    if (s == "[Events]") return Section::Events;
    if (s == "[Colours]") return Section::Colours;
    if (s == "[TimingPoints]") return Section::TimingPoints;
    if (s == "[HitObjects]") return Section::HitObjects;
    return Section::Other;
}

bool hasPrefixFold(std::string_view s, std::string_view p) { return s.size() >= p.size() && EqualFold(s.substr(0, p.size()), p); }

std::int64_t addSat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// One "normal:addition" part of the edge additions field.
SampleSets edgeAddition(std::string_view p) {
    SampleSets s;
    const auto colon = std::find(p.begin(), p.end(), ':') - p.begin();
    s.NormalSet = ReadInt(p.substr(0, std::size_t(colon)));
    if (std::size_t(colon) != p.size()) s.AdditionSet = ReadInt(p.substr(std::size_t(colon) + 1));
    return s;
}

// The position of the one ':' in s; npos when there is none or more than one.
std::size_t onlyColon(std::string_view s) {
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != ':') continue;
        if (at != std::string_view::npos) return std::string_view::npos;
        at = i;
    }
    return at;
}

// One "x:y" control point: exactly one ':' and two whole numbers in range;
// nothing when it is anything else. The general form of the quick read in
// curve(), which handles plain short numbers itself.
std::optional<Point> readPointSlow(std::string_view p) {
    const std::size_t colon = onlyColon(p);
    if (colon == std::string_view::npos) return std::nullopt;
    Point pt;
    if (text::ParseInt(p.substr(0, colon), pt.X) != text::NumStatus::Ok ||
        text::ParseInt(p.substr(colon + 1), pt.Y) != text::NumStatus::Ok) {
        return std::nullopt;
    }
    return pt;
}

// A short plain number at c, moving c past it: an optional sign and 1 to 18
// digits (which cannot overflow). False for anything else, which the
// general readers then decide.
[[gnu::always_inline]] inline bool shortInt(const char*& c, const char* end, std::int64_t& out) {
    bool neg = false;
    if (c != end && (*c == '+' || *c == '-')) neg = *c++ == '-';
    const char* digits = c;
    std::uint64_t x = 0;
    while (c != end && static_cast<unsigned>(*c - '0') <= 9) x = x * 10 + static_cast<unsigned>(*c++ - '0');
    const auto count = c - digits;
    if (count == 0 || count > 18) return false;
    out = neg ? -std::int64_t(x) : std::int64_t(x);
    return true;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

class OsuParser {
public:
    void Line(std::string_view raw) {
        std::string_view line = TrimSpace(raw);
        if (line.empty() || line.starts_with("//")) return;
        if (line.starts_with('[') && line.ends_with(']')) {
            section_ = sectionNamed(line);
            return;
        }
        if (line.starts_with("AudioFilename:")) bm_.AudioFilename = TrimSpace(line.substr(14));
        switch (section_) {
            case Section::General: general(line); break;
            case Section::Difficulty: difficulty(line); break;
            case Section::Events: events(line); break;
            case Section::Colours: colours(line); break;
            case Section::TimingPoints: timingPoint(line); break;
            case Section::HitObjects: hitObject(line); break;
            default: break;
        }
    }

    Beatmap Finish() {
        auto& notes = bm_.Notes;
        auto byTime = [](const Note& a, const Note& b) { return a.Time < b.Time; };
        if (!std::is_sorted(notes.begin(), notes.end(), byTime)) std::stable_sort(notes.begin(), notes.end(), byTime);
        std::int64_t combo = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (i > 0 && (notes[i].RawNoteType & 4)) ++combo;
            notes[i].ComboIndex = combo;
        }
        ApplyTimingDefaults(bm_);
        return std::move(bm_);
    }

private:
    void general(std::string_view line) {
        if (!line.starts_with("Mode:")) return;
        std::int64_t v = 0;
        if (text::ParseInt(TrimSpace(line.substr(5)), v) == text::NumStatus::Ok) bm_.Mode = v;
    }

    void difficulty(std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = TrimSpace(line.substr(0, colon));
        double v = ReadReal(TrimSpace(line.substr(colon + 1)));
        auto& d = bm_.Difficulty;
        if (key == "HPDrainRate") d.HPDrainRate = v;
        else if (key == "CircleSize") d.CircleSize = v;
        else if (key == "OverallDifficulty") d.OverallDifficulty = v;
        else if (key == "ApproachRate") d.ApproachRate = v;
        else if (key == "SliderMultiplier") d.SliderMultiplier = v;
        else if (key == "SliderTickRate") d.SliderTickRate = v;
    }

    void events(std::string_view line) {
        if (line.starts_with("0,")) {
            text::SplitInto(line, ',', fields_);
            if (fields_.size() > 2) bm_.BackgroundPath = text::TrimQuotes(fields_[2]);
        } else if (line.starts_with("1,") || hasPrefixFold(line, "video,")) {
            text::SplitInto(line, ',', fields_);
            if (fields_.size() > 2) {
                bm_.BackgroundVideoOffsetMS = ReadInt(TrimSpace(fields_[1]));
                bm_.BackgroundVideoPath = text::TrimQuotes(fields_[2]);
            }
        } else if (line.starts_with("2,") || hasPrefixFold(line, "break,")) {
            text::SplitInto(line, ',', fields_);
            if (fields_.size() < 3) return;
            bm_.Breaks.push_back({ReadInt(TrimSpace(fields_[1])), ReadInt(TrimSpace(fields_[2]))});
        }
    }

    void colours(std::string_view line) {
        if (!line.starts_with("Combo")) return;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        text::SplitInto(TrimSpace(line.substr(colon + 1)), ',', fields_);
        if (fields_.size() != 3) return;
        auto channel = [](std::string_view s) { return static_cast<std::uint8_t>(ReadInt(TrimSpace(s))); };
        bm_.Colors.push_back({channel(fields_[0]), channel(fields_[1]), channel(fields_[2]), 255});
    }

    void timingPoint(std::string_view line) {
        text::SplitInto(line, ',', fields_);
        const auto& f = fields_;
        if (f.size() < 2) return;
        Timing t;
        t.Offset = ReadInt(f[0]);
        t.MsPerBeat = ReadReal(f[1]);
        t.BPM = 60000.0 / t.MsPerBeat;
        if (f.size() > 3) t.SampleSet = ReadInt(f[3]);
        if (f.size() > 4) t.SampleIndex = ReadInt(f[4]);
        if (f.size() > 5) t.Volume = ReadInt(f[5]);
        t.Inherited = (f.size() > 6 ? ReadInt(f[6]) : 1) == 0;
        t.Kiai = f.size() > 7 && (ReadInt(f[7]) & 1) != 0;
        bm_.Timing.push_back(t);
    }

    void hitObject(std::string_view line) {
        text::SplitInto(line, ',', fields_);
        const auto& f = fields_;
        if (f.size() < 5) return;
        Note n;
        n.X = ReadInt(f[0]);
        n.Y = ReadInt(f[1]);
        n.Time = ReadInt(f[2]);
        n.RawNoteType = ReadInt(f[3]);
        n.HitSound = HitSoundMask::FromRaw(ReadInt(f[4]));
        if ((n.RawNoteType & 2) && f.size() >= 6) {
            n.IsSlider = true;
            curve(f[5], n);
            if (f.size() >= 8) {
                n.Repeat = ReadInt(f[6]);
                n.Length = ReadReal(f[7]);
            }
            edges(n);
        }
        if (f.size() >= 6) {
            if (auto s = parseHitSample(f.back())) {
                n.Sets = std::move(*s);
                if (n.Sets.Volume > 0) n.SampleVolume = n.Sets.Volume;
            }
        }
        bm_.Notes.push_back(std::move(n));
    }

    // "T|x:y|x:y...": the curve letter(s), then control points; a part that
    // is not a point is skipped.
    void curve(std::string_view field, Note& n) {
        text::SplitInto(field, '|', parts_);
        if (parts_.size() <= 1) return;
        n.SliderType = upperAscii(parts_[0]);
        n.ControlPoints.reserve(parts_.size());
        n.ControlPoints.push_back({n.X, n.Y});
        for (std::size_t i = 1; i < parts_.size(); ++i) {
            const std::string_view part = parts_[i];
            const char* c = part.data();
            const char* const end = c + part.size();
            // The coordinates stay scalars until the Point is stored: a Point
            // filled field by field in memory and copied whole stalls.
            std::int64_t x, y;
            if (shortInt(c, end, x) && c != end && *c++ == ':' && shortInt(c, end, y) && c == end) {
                n.ControlPoints.push_back(Point{x, y});
            } else if (auto pt = readPointSlow(part)) {
                n.ControlPoints.push_back(*pt);
            }
        }
    }

    void edges(Note& n) {
        const auto& f = fields_;
        const std::int64_t slides = addSat(n.Repeat, 1);
        // One hostile line must not make millions of edges: the count is
        // capped per slider and per beatmap.
        const std::int64_t cap = std::min(kMaxSliderEdges, edgesLeft_);
        const std::size_t count = static_cast<std::size_t>(std::min(std::max<std::int64_t>(slides, 1), cap));

        // Edge sounds: the first min(slides, given) of field 9, then padded.
        n.EdgeMasks.reserve(count);
        if (f.size() >= 9 && !f[8].empty() && slides > 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(slides, std::int64_t(count)));
            text::SplitInto(f[8], '|', parts_);
            for (std::size_t i = 0; i < parts_.size() && i < take; ++i)
                n.EdgeMasks.push_back(HitSoundMask::FromRaw(ReadInt(parts_[i])));
        }
        while (n.EdgeMasks.size() < count) {
            n.EdgeMasks.push_back(n.EdgeMasks.empty() ? n.HitSound : n.EdgeMasks.back());
        }

        // Edge additions: the first of field 10, not padded; all-zero sets
        // when the field is missing or empty.
        if (f.size() >= 10 && !f[9].empty()) {
            text::SplitInto(f[9], '|', parts_);
            const std::size_t take = std::min(count, parts_.size());
            n.EdgeSets.reserve(take);
            for (std::size_t i = 0; i < take; ++i) n.EdgeSets.push_back(edgeAddition(parts_[i]));
        } else {
            n.EdgeSets.assign(count, SampleSets{});
        }
        edgesLeft_ -= static_cast<std::int64_t>(count);
    }

    Beatmap bm_;
    Section section_ = Section::None;
    std::vector<std::string_view> fields_;
    std::vector<std::string_view> parts_;
    std::int64_t edgesLeft_ = kMaxBeatmapEdges;
};

}  // namespace

Result<Beatmap> ParseOSU(const std::string& path) {
    OsuParser p;
    auto r = text::ForEachFileLine(path, [&](std::string_view l) { p.Line(l); });
    if (!r) return Fail(r.error());
    return p.Finish();
}

Beatmap ParseOSUData(std::string_view data) {
    OsuParser p;
    text::ForEachLine(data, [&](std::string_view l) { p.Line(l); });
    return p.Finish();
}

std::optional<SampleSets> parseHitSample(std::string_view field) {
    // At most five parts: a file name may itself hold colons.
    std::string_view parts[5];
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.size() && count < 4; ++i) {
        if (field[i] != ':') continue;
        parts[count++] = field.substr(start, i - start);
        start = i + 1;
    }
    parts[count++] = field.substr(start);
    if (count < 4) return std::nullopt;
    SampleSets s;
    s.NormalSet = ReadInt(parts[0]);
    s.AdditionSet = ReadInt(parts[1]);
    s.CustomIndex = ReadInt(parts[2]);
    s.Volume = ReadInt(parts[3]);
    if (count == 5) s.Filename = parts[4];
    return s;
}

std::vector<std::int64_t> parseEdgeHitsounds(std::string_view field) {
    std::vector<std::int64_t> out;
    if (field.empty()) return out;
    std::vector<std::string_view> parts;
    text::SplitInto(field, '|', parts);
    out.reserve(parts.size());
    for (auto p : parts) out.push_back(ReadInt(p));
    return out;
}

std::vector<SampleSets> parseEdgeAdditions(std::string_view field) {
    std::vector<SampleSets> out;
    if (field.empty()) return out;
    std::vector<std::string_view> parts;
    text::SplitInto(field, '|', parts);
    out.reserve(parts.size());
    for (auto p : parts) out.push_back(edgeAddition(p));
    return out;
}

void ApplyTimingDefaults(Beatmap& bm) {
    const auto& timing = bm.Timing;
    // lastInherited[j]: index of the last inherited point before j, or -1.
    std::vector<std::ptrdiff_t> lastInherited(timing.size() + 1, -1);
    for (std::size_t j = 0; j < timing.size(); ++j)
        lastInherited[j + 1] = timing[j].Inherited ? std::ptrdiff_t(j) : lastInherited[j];

    // The scan for a note stops at the first point later than the note. For
    // notes taken in time order that stopping index never moves back, so one
    // sweep finds every note's point.
    std::vector<std::size_t> order(bm.Notes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto byTime = [&](std::size_t a, std::size_t b) { return bm.Notes[a].Time < bm.Notes[b].Time; };
    if (!std::is_sorted(order.begin(), order.end(), byTime)) std::stable_sort(order.begin(), order.end(), byTime);

    const Timing none{};
    std::size_t stop = 0;
    for (std::size_t idx : order) {
        Note& n = bm.Notes[idx];
        while (stop < timing.size() && timing[stop].Offset <= n.Time) ++stop;
        const std::ptrdiff_t gi = lastInherited[stop];
        const Timing& tp = gi >= 0 ? timing[std::size_t(gi)] : none;

        if (n.Sets.NormalSet == 0) n.Sets.NormalSet = tp.SampleSet;
        if (n.Sets.AdditionSet == 0) n.Sets.AdditionSet = tp.SampleSet;
        if (n.Sets.CustomIndex == 0) n.Sets.CustomIndex = tp.SampleIndex;
        if (n.SampleVolume == 0) n.SampleVolume = tp.Volume > 0 ? tp.Volume : 100;
        for (auto& e : n.EdgeSets) {
            if (e.NormalSet == 0) e.NormalSet = n.Sets.NormalSet;
            if (e.AdditionSet == 0) e.AdditionSet = n.Sets.AdditionSet;
            if (e.CustomIndex == 0) e.CustomIndex = n.Sets.CustomIndex;
            if (e.Volume == 0) e.Volume = n.SampleVolume;
        }
        if (n.HitSound.Raw == 0) n.HitSound = HitSoundMask{true, false, false, false, 1};
    }
}

std::string MD5FromPath(const std::string& path) {
    auto h = FileMD5(path);
    return h ? *h : std::string();
}

}  // namespace qv::beatmap

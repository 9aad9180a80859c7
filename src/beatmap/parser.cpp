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
// curveAt(), which handles plain short numbers itself.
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

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// The inherited timing point that governs a note: the last one at or
// before the first point later than the note. Asked in rising time order,
// the scan only ever moves forward.
class GoverningPoint {
public:
    explicit GoverningPoint(const std::vector<Timing>& timing) : timing_(timing), lastInherited_(timing.size() + 1, -1) {
        // lastInherited_[j]: index of the last inherited point before j, or -1.
        for (std::size_t j = 0; j < timing.size(); ++j)
            lastInherited_[j + 1] = timing[j].Inherited ? std::ptrdiff_t(j) : lastInherited_[j];
    }
    const Timing& At(std::int64_t time) {
        while (stop_ < timing_.size() && timing_[stop_].Offset <= time) ++stop_;
        const std::ptrdiff_t gi = lastInherited_[stop_];
        return gi >= 0 ? timing_[std::size_t(gi)] : none_;
    }

private:
    const std::vector<Timing>& timing_;
    std::vector<std::ptrdiff_t> lastInherited_;
    std::size_t stop_ = 0;
    const Timing none_{};
};

void applyTimingDefaults(Note& n, const Timing& tp) {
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

// The sample field into out; false (out untouched) when it has fewer than
// four parts. The usual "n:a:i:v[:file]" of short plain numbers is read in
// one pass, anything else by parseHitSample.
bool readHitSample(std::string_view field, SampleSets& out) {
    const char* c = field.data();
    const char* const end = c + field.size();
    std::int64_t v[4];
    bool quick = true;
    for (int i = 0; i < 4 && quick; ++i) {
        quick = text::ReadShortInt(c, end, v[i]) && (i == 3 ? c == end || *c == ':' : c != end && *c++ == ':');
    }
    if (!quick) {
        auto s = parseHitSample(field);
        if (!s) return false;
        out = std::move(*s);
        return true;
    }
    out.NormalSet = v[0];
    out.AdditionSet = v[1];
    out.CustomIndex = v[2];
    out.Volume = v[3];
    out.Filename.assign(c == end ? c : c + 1, end);
    return true;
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
        // Combo numbers and timing defaults in one pass over the notes.
        GoverningPoint governing(bm_.Timing);
        std::int64_t combo = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (i > 0 && (notes[i].RawNoteType & 4)) ++combo;
            notes[i].ComboIndex = combo;
            applyTimingDefaults(notes[i], governing.At(notes[i].Time));
        }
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

    // The usual hit object line (five short plain numbers, then for a
    // slider its curve) is read in one pass; any other form takes the
    // general field split, which reads the usual forms to the same values.
    void hitObject(std::string_view line) {
        const char* c = line.data();
        const char* const end = c + line.size();
        std::int64_t v[5];
        bool more = true;
        fields_.clear();
        for (int i = 0; i < 5 && more; ++i) {
            const char* start = c;
            if (!text::ReadShortInt(c, end, v[i]) || (c != end && *c != ',')) return hitObjectFields(line);
            fields_.emplace_back(start, std::size_t(c - start));
            if (c == end) more = false;
            else ++c;
        }
        if (fields_.size() < 5) return;
        // Built in place: a note is large, and a move per note shows.
        Note& n = bm_.Notes.emplace_back();
        setHead(n, v[0], v[1], v[2], v[3], v[4]);
        if (!more) return;
        if (n.RawNoteType & 2) {
            n.IsSlider = true;
            const char* start = c;
            c = curveAt(c, end, n);
            if (c != end && sliderTailAt(c + 1, end, n)) return;
            fields_.emplace_back(start, std::size_t(c - start));
            if (c != end) text::SplitAppend(std::string_view(c + 1, std::size_t(end - c - 1)), ',', fields_);
            sliderFields(n);
            hitSample(n, fields_.back());
        } else {
            // Only the last field counts beyond the fifth.
            std::string_view rest(c, std::size_t(end - c));
            const std::size_t comma = rest.rfind(',');
            hitSample(n, comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        }
    }

    void hitObjectFields(std::string_view line) {
        text::SplitInto(line, ',', fields_);
        const auto& f = fields_;
        if (f.size() < 5) return;
        Note& n = bm_.Notes.emplace_back();
        setHead(n, ReadInt(f[0]), ReadInt(f[1]), ReadInt(f[2]), ReadInt(f[3]), ReadInt(f[4]));
        if ((n.RawNoteType & 2) && f.size() >= 6) {
            n.IsSlider = true;
            curve(f[5], n);
            sliderFields(n);
        }
        if (f.size() >= 6) hitSample(n, f.back());
    }

    static void setHead(Note& n, std::int64_t x, std::int64_t y, std::int64_t time, std::int64_t type,
                        std::int64_t sound) {
        n.X = x;
        n.Y = y;
        n.Time = time;
        n.RawNoteType = type;
        n.HitSound = HitSoundMask::FromRaw(sound);
    }

    // Slides, length and edge sounds from fields 6 on.
    void sliderFields(Note& n) {
        const auto& f = fields_;
        if (f.size() >= 8) {
            n.Repeat = ReadInt(f[6]);
            n.Length = ReadReal(f[7]);
        }
        edges(n);
    }

    // The sample field (the last one, when there are six or more).
    static void hitSample(Note& n, std::string_view field) {
        if (readHitSample(field, n.Sets) && n.Sets.Volume > 0) n.SampleVolume = n.Sets.Volume;
    }

    // "T|x:y|x:y...": the curve letter(s), then control points; a part that
    // is not a point is skipped.
    void curve(std::string_view field, Note& n) { curveAt(field.data(), field.data() + field.size(), n); }

    // The curve field at c, read up to the ',' that ends it or the line end
    // (which is returned).
    const char* curveAt(const char* c, const char* end, Note& n) {
        const char* letters = c;
        while (c != end && *c != '|' && *c != ',') ++c;
        if (c == end || *c == ',') return c;  // a bare letter: no type, no points
        n.SliderType = upperAscii(std::string_view(letters, std::size_t(c - letters)));
        // A point takes at least four bytes ("|x:y"), which bounds the
        // scratch space; the points are written to it without size checks.
        const std::size_t most = std::size_t(end - c) / 4 + 1;
        if (points_.size() < most) points_.resize(most);
        Point* out = points_.data();
        *out++ = Point{n.X, n.Y};
        while (c != end && *c == '|') {
            const char* part = ++c;
            // The coordinates stay scalars until the Point is stored: a Point
            // filled field by field in memory and copied whole stalls.
            std::int64_t x, y;
            if (text::ReadShortInt(c, end, x) && c != end && *c == ':') {
                ++c;
                if (text::ReadShortInt(c, end, y) && (c == end || *c == '|' || *c == ',')) {
                    *out++ = Point{x, y};
                    continue;
                }
            }
            c = part;
            while (c != end && *c != '|' && *c != ',') ++c;
            if (auto pt = readPointSlow(std::string_view(part, std::size_t(c - part)))) *out++ = *pt;
        }
        n.ControlPoints.assign(points_.data(), out);
        return c;
    }

    // Edge sounds and sets from fields 8 and 9 (when present and not empty).
    void edges(Note& n) {
        const auto& f = fields_;
        const bool soundsGiven = f.size() >= 9 && !f[8].empty();
        const bool setsGiven = f.size() >= 10 && !f[9].empty();
        if (soundsGiven) text::SplitInto(f[8], '|', parts_);
        if (setsGiven) text::SplitInto(f[9], '|', setParts_);
        fillEdges(
            n, soundsGiven ? parts_.size() : 0, [&](std::size_t i) { return ReadInt(parts_[i]); }, setsGiven,
            setsGiven ? setParts_.size() : 0, [&](std::size_t i) { return edgeAddition(setParts_[i]); });
    }

    // soundAt(i): the hitsound number of the i-th of soundCount given edge
    // sounds; setAt(i): the i-th of setCount given edge sets, when setsGiven.
    template <class SoundAt, class SetAt>
    void fillEdges(Note& n, std::size_t soundCount, SoundAt soundAt, bool setsGiven, std::size_t setCount,
                   SetAt setAt) {
        const std::int64_t slides = addSat(n.Repeat, 1);
        // One hostile line must not make millions of edges: the count is
        // capped per slider and per beatmap.
        const std::int64_t cap = std::min(kMaxSliderEdges, edgesLeft_);
        const std::size_t count = static_cast<std::size_t>(std::min(std::max<std::int64_t>(slides, 1), cap));

        // Edge sounds: the first min(slides, given) of them, then padded.
        n.EdgeMasks.reserve(count);
        if (soundCount > 0 && slides > 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(slides, std::int64_t(count)));
            for (std::size_t i = 0; i < soundCount && i < take; ++i)
                n.EdgeMasks.push_back(HitSoundMask::FromRaw(soundAt(i)));
        }
        while (n.EdgeMasks.size() < count) {
            n.EdgeMasks.push_back(n.EdgeMasks.empty() ? n.HitSound : n.EdgeMasks.back());
        }

        // Edge sets: the first of those given, not padded; all-zero sets
        // when none are given.
        if (setsGiven) {
            const std::size_t take = std::min(count, setCount);
            n.EdgeSets.reserve(take);
            for (std::size_t i = 0; i < take; ++i) n.EdgeSets.push_back(setAt(i));
        } else {
            n.EdgeSets.assign(count, SampleSets{});
        }
        edgesLeft_ -= static_cast<std::int64_t>(count);
    }

    // The usual slider tail after the curve, read in one pass: exactly
    // "slides,length,s|s...,n:a|n:a...,sample" with short plain numbers and
    // at most kQuickEdges edges. False, with n untouched, for anything else.
    static constexpr std::size_t kQuickEdges = 8;
    bool sliderTailAt(const char* c, const char* end, Note& n) {
        std::int64_t slides;
        if (!text::ReadShortInt(c, end, slides) || c == end || *c != ',') return false;
        const char* length = ++c;
        while (c != end && *c != ',') ++c;
        if (c == end) return false;
        const std::string_view lengthField(length, std::size_t(c - length));
        ++c;
        std::int64_t sounds[kQuickEdges];
        std::size_t soundCount = 0;
        for (;;) {
            if (soundCount == kQuickEdges || !text::ReadShortInt(c, end, sounds[soundCount++]) || c == end) return false;
            if (*c++ == ',') break;
            if (c[-1] != '|') return false;
        }
        std::int64_t sets[kQuickEdges][2];
        std::size_t setCount = 0;
        for (;;) {
            if (setCount == kQuickEdges) return false;
            auto& s = sets[setCount++];
            if (!text::ReadShortInt(c, end, s[0]) || c == end || *c++ != ':') return false;
            if (!text::ReadShortInt(c, end, s[1]) || c == end) return false;
            if (*c++ == ',') break;
            if (c[-1] != '|') return false;
        }
        const std::string_view sample(c, std::size_t(end - c));
        if (sample.find(',') != std::string_view::npos) return false;

        n.Repeat = slides;
        n.Length = ReadReal(lengthField);
        fillEdges(
            n, soundCount, [&](std::size_t i) { return sounds[i]; }, true, setCount,
            [&](std::size_t i) {
                SampleSets e;
                e.NormalSet = sets[i][0];
                e.AdditionSet = sets[i][1];
                return e;
            });
        hitSample(n, sample);
        return true;
    }

    Beatmap bm_;
    Section section_ = Section::None;
    std::vector<std::string_view> fields_;
    std::vector<std::string_view> parts_;
    std::vector<std::string_view> setParts_;
    std::vector<Point> points_;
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
    auto& notes = bm.Notes;
    GoverningPoint governing(bm.Timing);
    auto byTime = [&](std::size_t a, std::size_t b) { return notes[a].Time < notes[b].Time; };
    std::vector<std::size_t> order(notes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (!std::is_sorted(order.begin(), order.end(), byTime)) std::stable_sort(order.begin(), order.end(), byTime);
    for (std::size_t idx : order) applyTimingDefaults(notes[idx], governing.At(notes[idx].Time));
}

std::string MD5FromPath(const std::string& path) {
    auto h = FileMD5(path);
    return h ? *h : std::string();
}

}  // namespace qv::beatmap

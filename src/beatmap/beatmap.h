#pragma once
// The beatmap model shared by the whole game, and the two readers that fill
// it from an .osu file: ParseOSU (everything, used to play a difficulty) and
// ParseOSUMetadata (a quick scan for discovery and song select).
//
// Records are plain values. Integers are 64-bit, reals are doubles, strings
// are UTF-8 bytes as they stand in the file. Both readers keep no shared
// state, so several threads may parse different files at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::beatmap {

// A position in osu! playfield pixels (nominally 0..512 by 0..384).
struct Point {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// One timing point. BPM is 60000 / MsPerBeat for every point, inherited ones
// included, so it is negative or infinite there.
struct Timing {
    std::int64_t Offset = 0;  // ms
    double MsPerBeat = 0;     // as written; negative on inherited points
    double BPM = 0;
    bool Kiai = false;
    std::int64_t SampleSet = 0;
    std::int64_t SampleIndex = 0;
    std::int64_t Volume = 0;
    bool Inherited = false;
    friend bool operator==(const Timing&, const Timing&) = default;
};

// Each value is 0 when its key is absent.
struct Difficulty {
    double HPDrainRate = 0;
    double CircleSize = 0;
    double OverallDifficulty = 0;
    double ApproachRate = 0;
    double SliderMultiplier = 0;
    double SliderTickRate = 0;
    friend bool operator==(const Difficulty&, const Difficulty&) = default;
};

struct Break {
    std::int64_t StartTime = 0;  // ms
    std::int64_t EndTime = 0;    // ms
    friend bool operator==(const Break&, const Break&) = default;
};

// An osu! hitsound number split into its bits; Raw keeps the number itself.
struct HitSoundMask {
    bool Normal = false;
    bool Whistle = false;
    bool Finish = false;
    bool Clap = false;
    std::int64_t Raw = 0;

    static HitSoundMask FromRaw(std::int64_t h) {
        return {(h & 1) != 0, (h & 2) != 0, (h & 4) != 0, (h & 8) != 0, h};
    }
    friend bool operator==(const HitSoundMask&, const HitSoundMask&) = default;
};

struct SampleSets {
    std::int64_t NormalSet = 0;
    std::int64_t AdditionSet = 0;
    std::int64_t CustomIndex = 0;
    std::int64_t Volume = 0;
    std::string Filename;
    friend bool operator==(const SampleSets&, const SampleSets&) = default;
};

// A combo colour, 8 bits per channel.
struct Color {
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    std::uint8_t A = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

// One hit object. Hit, IsActive and LastHoldTime belong to gameplay; the
// parser leaves them false / 0.
struct Note {
    std::int64_t Time = 0;  // ms
    std::int64_t X = 0;
    std::int64_t Y = 0;
    bool Hit = false;
    bool IsSlider = false;
    std::string SliderType;  // curve letter(s), upper-cased; empty when none
    std::int64_t Repeat = 0; // number of slides (spans)
    double Length = 0;       // slider length in pixels
    bool IsActive = false;
    std::int64_t SampleVolume = 0;  // percent
    std::int64_t LastHoldTime = 0;
    std::vector<Point> ControlPoints;  // head position first
    // The slider's sampled path is Beatmap::SliderPath(index): built on first use.
    std::int64_t ComboIndex = 0;       // used modulo the number of Colors
    std::int64_t RawNoteType = 0;      // type number as written
    HitSoundMask HitSound;
    SampleSets Sets;
    std::vector<SampleSets> EdgeSets;     // sliders only
    std::vector<HitSoundMask> EdgeMasks;  // sliders only
};

// The sampled ball paths of a beatmap's sliders, built together on first
// use: nothing in play needs them, so a parse for play never pays for them.
// Copies share what was already built. Safe to use from several threads.
class LazySliderPaths {
public:
    LazySliderPaths() = default;
    LazySliderPaths(const LazySliderPaths& o) : built_(o.snapshot()) {}
    LazySliderPaths& operator=(const LazySliderPaths& o) {
        if (this != &o) {
            auto b = o.snapshot();
            std::lock_guard lock(mu_);
            built_ = std::move(b);
        }
        return *this;
    }
    LazySliderPaths(LazySliderPaths&& o) noexcept : LazySliderPaths(static_cast<const LazySliderPaths&>(o)) {}
    LazySliderPaths& operator=(LazySliderPaths&& o) noexcept { return *this = static_cast<const LazySliderPaths&>(o); }

    // The paths of notes (one per note, empty for anything but a slider).
    // Built again when the notes were added to or removed since.
    const std::vector<std::vector<Point>>& Of(const std::vector<Note>& notes) const;

private:
    std::shared_ptr<const std::vector<std::vector<Point>>> snapshot() const {
        std::lock_guard lock(mu_);
        return built_;
    }
    mutable std::mutex mu_;
    mutable std::shared_ptr<const std::vector<std::vector<Point>>> built_;
};

struct Beatmap {
    std::string AudioFilename;      // relative to the .osu file's folder
    std::vector<beatmap::Timing> Timing;  // file order
    std::vector<Note> Notes;        // sorted by Time
    beatmap::Difficulty Difficulty;
    std::string BackgroundPath;
    std::string BackgroundVideoPath;
    std::int64_t BackgroundVideoOffsetMS = 0;
    std::vector<Color> Colors;      // combo colours in file order
    std::int64_t Mode = 0;
    std::vector<Break> Breaks;      // file order
    LazySliderPaths Paths;

    // The sampled travel of note i's ball, repeats included (slider path
    // geometry); empty for anything but a slider. The first call builds the
    // paths of all sliders.
    const std::vector<Point>& SliderPath(std::size_t i) const { return Paths.Of(Notes).at(i); }
};

struct BeatmapMetadata {
    std::string Title;
    std::string Artist;
    std::string Creator;
    std::string Version;
    std::string AudioFilename;
    std::string BackgroundPath;
    std::int64_t Mode = 0;
    std::int64_t BeatmapSetID = 0;
    std::int64_t BeatmapID = 0;
    friend bool operator==(const BeatmapMetadata&, const BeatmapMetadata&) = default;
};

// Reads a whole .osu file. The only error is failing to open it; a read
// error part-way ends the parse with what was read so far.
Result<Beatmap> ParseOSU(const std::string& path);
// The same from bytes already in memory (tests, fuzzing, benchmarks).
Beatmap ParseOSUData(std::string_view data);

// The quick scan: title, artist, creator, version, audio and background file
// names, mode and the set and map ids.
Result<BeatmapMetadata> ParseOSUMetadata(const std::string& path);
BeatmapMetadata ParseOSUMetadataData(std::string_view data);

// Fills each note's sample sets, volume, edge sets and empty hitsound from
// the inherited timing point that governs it. ParseOSU runs it last.
void ApplyTimingDefaults(Beatmap& bm);

// MD5 of the file's bytes as 32 lower-case hex digits; empty when the file
// cannot be opened or read to its end.
std::string MD5FromPath(const std::string& path);

// Field readers of a hit object line.
// "normal:addition:index:volume[:filename]"; nothing for fewer than 4 parts.
std::optional<SampleSets> parseHitSample(std::string_view field);
// "h|h|h": one hitsound number per edge of a slider.
std::vector<std::int64_t> parseEdgeHitsounds(std::string_view field);
// "n:a|n:a": one (normal, addition) pair per edge of a slider.
std::vector<SampleSets> parseEdgeAdditions(std::string_view field);

}  // namespace qv::beatmap

// Both .osu readers over arbitrary bytes, with the model's invariants
// checked and the JSON form written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "beatmap/beatmap.h"
#include "beatmap/beatmap_json.h"
#include "beatmap/limits.h"
#include "beatmap/slider_path.h"

using namespace qv::beatmap;

// Parses the bytes once and walks the notes in order, trapping on any broken rule: a note earlier
// than the one before it, a slider path or edge list over its own limit, a non-slider carrying
// edges, edge sets or a path, or a zero volume or hit sound. Path points are summed across notes
// against the whole-map limit. Both JSON writers then run with their output discarded, so only a
// crash there counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const Beatmap b = ParseOSUData(in);
    std::int64_t points = 0;
    for (std::size_t i = 0; i < b.Notes.size(); ++i) {
        const Note& n = b.Notes[i];
        if (i > 0 && b.Notes[i - 1].Time > n.Time) __builtin_trap();
        if (std::int64_t(b.SliderPath(i).size()) > kMaxSliderPathPoints) __builtin_trap();
        if (std::int64_t(n.EdgeMasks.size()) > kMaxSliderEdges) __builtin_trap();
        if (!n.IsSlider && (!n.EdgeMasks.empty() || !n.EdgeSets.empty() || !b.SliderPath(i).empty())) __builtin_trap();
        if (n.SampleVolume == 0 || n.HitSound.Raw == 0) __builtin_trap();  // defaults always applied
        points += std::int64_t(b.SliderPath(i).size());
    }
    if (points > kMaxBeatmapPathPoints) __builtin_trap();
    (void)BeatmapToJSON(b, 0);
    (void)MetadataToJSON(ParseOSUMetadataData(in), 0);
    return 0;
}

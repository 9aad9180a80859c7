#pragma once
// The beatmap model as JSON, keys named and ordered as the model's fields.
// quorvel-tool prints these; their form is a public interface.
#include <string>

#include "beatmap/beatmap.h"

namespace qv::beatmap {

// indent 0 gives one compact line, otherwise that many spaces per level.
std::string BeatmapToJSON(const Beatmap& bm, int indent = 2);
std::string MetadataToJSON(const BeatmapMetadata& m, int indent = 2);

}  // namespace qv::beatmap

#pragma once
// Reading a recording for a beatmap file, refused (with a message on
// standard error) when it does not parse or is of another difficulty.
#include <optional>
#include <utility>

#include "beatmap/beatmap.h"
#include "game/play/replay.h"

namespace qv::tool {

std::optional<std::pair<play::Replay, beatmap::Beatmap>> LoadReplayChecked(const char* mapPath, const char* replayPath,
                                                                          const char* cmd);

}  // namespace qv::tool

#pragma once
// The lines the game prints on its standard output for whoever watches it
// run: the end-to-end scenarios and the tests read them, so their wording
// is kept here, once.
#include <string>

namespace qv::game {

// "[BeatmapLoader] Loading: <path>": a play of that difficulty is asked for.
void PrintLoading(const std::string& mapPath);
// "failed: <why>": a play asked for from the prepare screen did not start.
void PrintStartFailed(const std::string& why);
// "[VideoBG] start failed: <why>": the background video did not start.
void PrintVideoStartFailed(const std::string& why);

}  // namespace qv::game

/*
 * Prints the status lines with their fixed wording: each is its prefix and text on one line,
 * flushed at once so that anyone reading the output sees it immediately.
 */
#include "game/services/stdout_lines.h"

#include <cstdio>

namespace qv::game {

namespace {

void printLine(const char* prefix, const std::string& text) {
    std::printf("%s%s\n", prefix, text.c_str());
    std::fflush(stdout);
}

}  // namespace

void PrintLoading(const std::string& mapPath) { printLine("[BeatmapLoader] Loading: ", mapPath); }
void PrintStartFailed(const std::string& why) { printLine("failed: ", why); }
void PrintVideoStartFailed(const std::string& why) { printLine("[VideoBG] start failed: ", why); }

}  // namespace qv::game

#pragma once
// Recorded plays for the replay figures: generated beatmaps of varied
// difficulty and density, and a player who aims with a moving mouse and
// presses each note somewhat off time, played through the game's own tick
// (updatePlaying) on a clock that jitters like a sound device's, with a
// pause now and then. The recording is what the game would write.
#include <cstdint>
#include <string>

#include "beatmap/beatmap.h"
#include "game/play/replay.h"

namespace qv::benchreplay {

struct MapParams {
    unsigned seed = 1;
    double seconds = 60;
    double notesPerSecond = 6;
    double od = 5, cs = 4, ar = 8;
    int sliderPercent = 20;
    bool breaks = true;
};

// The .osu text of a generated beatmap (song "audio.mp3", never opened).
std::string MakeMapText(const MapParams& m);

struct PlayerParams {
    unsigned seed = 1;
    double timingSpreadMs = 25;   // how far off time presses land
    int skipPercent = 3;          // notes not played at all
    std::vector<std::string> mods;  // NF, NA, TR
    int hitOffset = 0, setOffset = 0;
    bool pauses = true;
};

// Plays bm as that player and returns the recording (MD5 and file name left empty).
play::Replay RecordPlay(beatmap::Beatmap& bm, const PlayerParams& pp);

}  // namespace qv::benchreplay

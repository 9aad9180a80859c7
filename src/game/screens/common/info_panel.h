#pragma once
// The information panel of a difficulty: artwork, title lines, the five
// statistics (circle size, approach rate, overall difficulty, drain rate,
// local offset) and the online leaderboard. Song select draws it on the left
// of its list; the prepare screen draws the same panel.
//
//   InfoPanelData d;
//   d.info = &selected;                  // required; nothing is drawn without it
//   d.thumbnail = thumbs.image(path);    // or null: an empty artwork box
//   d.parsed = &beatmap.Difficulty;      // when the file has been parsed, else null
//   d.offsetMs = offsets::Get(path);
//   d.scores = ...; d.online = ...;      // the leaderboard rows as loaded, and the online flag
//   drawLeftInfoPanel(screen, 16, 16, trunc(0.4 * W), H - 126, d);
//
// Fonts are the Gameplay faces; without them (no assets loaded) only the
// boxes are drawn.
#include <cstdint>
#include <span>
#include <string>

#include "library/discovery.h"
#include "platform/image.h"

namespace qv::beatmap {
struct Difficulty;
}

namespace qv::game {

// One row of an online leaderboard as the panel shows it.
struct PanelScore {
    std::string Username;
    std::int64_t Score = 0;
    double Accuracy = 0;  // percent, 0..100
};

struct InfoPanelData {
    const library::BeatmapInfo* info = nullptr;
    const platform::Image* thumbnail = nullptr;
    const beatmap::Difficulty* parsed = nullptr;
    int offsetMs = 0;
    std::span<const PanelScore> scores;  // best first; empty when none or not loaded yet
    bool online = false;                 // picks the text shown without scores
};

// The panel in the rectangle (x, y, w, h).
void drawLeftInfoPanel(platform::Image& dst, int x, int y, int w, int h, const InfoPanelData& d);

// The artwork box of a panel w x h: (width, height), 16:9 within a third of
// the panel's height.
struct ArtworkSize {
    int w = 0, h = 0;
};
ArtworkSize panelArtworkSize(int w, int h);

}  // namespace qv::game

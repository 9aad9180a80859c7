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
#include <optional>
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
    std::int64_t ReplayID = 0;  // the server's replay of it; 0: none to watch
    bool Verified = false;      // the server judged it again from its replay
};

struct InfoPanelData {
    const library::BeatmapInfo* info = nullptr;
    const platform::Image* thumbnail = nullptr;
    const beatmap::Difficulty* parsed = nullptr;
    int offsetMs = 0;
    std::span<const PanelScore> scores;  // best first; empty when none or not loaded yet
    bool online = false;                 // picks the text shown without scores
    int focusedRow = -1;                 // the leaderboard row with the keyboard focus
    int hoveredRow = -1;                 // the leaderboard row under the pointer
};

// The panel in the rectangle (x, y, w, h).
void drawLeftInfoPanel(platform::Image& dst, int x, int y, int w, int h, const InfoPanelData& d);

// A leaderboard row's rectangle: x0 and y0 included, x1 and y1 excluded.
struct PanelRowRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
// Where the panel (x, y, w, h) draws leaderboard row i; nothing when that
// row is not drawn (past the box, or the fonts are not loaded).
std::optional<PanelRowRect> panelScoreRow(int x, int y, int w, int h, std::size_t i);
// The row of the first `rows` that holds (px, py); -1 when none does.
int panelScoreRowAt(int x, int y, int w, int h, std::size_t rows, int px, int py);

// The artwork box of a panel w x h: (width, height), 16:9 within a third of
// the panel's height.
struct ArtworkSize {
    int w = 0, h = 0;
};
ArtworkSize panelArtworkSize(int w, int h);

}  // namespace qv::game

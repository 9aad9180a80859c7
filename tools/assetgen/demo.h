#pragma once
// The demo beatmap set a new player starts with: one song, its background
// and three difficulties charted on the song's own beat grid. The song and
// the charts are made from the same plan (below), so every note falls on a
// beat the drums play.
#include <string>

namespace qv::assetgen::demo {

inline constexpr int kBeatMs = 500;  // 120 beats per minute, 4 beats a bar
inline constexpr int kBarMs = 4 * kBeatMs;

// The song's sections, in bars from the start (bar b begins at b * kBarMs).
inline constexpr int kIntroBars = 2;      // 0-1: drums and pad, no notes
inline constexpr int kVerseEnd = 10;      // 2-9: verse
inline constexpr int kBreakEnd = 14;      // 10-13: breakdown, the map's break
inline constexpr int kKiaiEnd = 22;       // 14-21: chorus, the kiai section
inline constexpr int kOutroEnd = 28;      // 22-27: last verse; the last note is on bar 28's downbeat
inline constexpr int kSongBars = 32;      // 28-31: the pad rings out and fades

std::string MakeSong();        // demo/audio.mp3
std::string MakeBackground();  // demo/background.png, 1920 x 1080
// demo/easy.osu, demo/normal.osu, demo/hard.osu; level is "easy", "normal"
// or "hard".
std::string MakeChart(const std::string& level);

}  // namespace qv::assetgen::demo

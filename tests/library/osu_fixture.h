/*
 * Builds the text of a version-14 .osu difficulty from an OsuSpec, with the General, Metadata,
 * Difficulty, Events, one timing point and spec.notes hit objects, and writes it to disk. WriteOsu
 * creates the parent folders first, so tests can name any nested path.
 */
#pragma once
// Writes small but complete .osu difficulties for library tests.
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace qv::testing {

struct OsuSpec {
    std::string title = "Song";
    std::string artist = "Artist";
    std::string creator = "Mapper";
    std::string version = "Normal";
    std::string audio = "audio.mp3";
    std::string background;  // none when empty
    int mode = 0;
    int setId = 0;
    int beatmapId = 0;
    double hp = 5, cs = 4, od = 6, ar = 7;
    int notes = 8;
};

inline std::string OsuText(const OsuSpec& s) {
    std::string t = fmt::format(
        "osu file format v14\n\n[General]\nAudioFilename: {}\nMode: {}\n\n"
        "[Metadata]\nTitle:{}\nArtist:{}\nCreator:{}\nVersion:{}\nBeatmapID:{}\nBeatmapSetID:{}\n\n"
        "[Difficulty]\nHPDrainRate:{}\nCircleSize:{}\nOverallDifficulty:{}\nApproachRate:{}\n"
        "SliderMultiplier:1.4\nSliderTickRate:1\n\n[Events]\n",
        s.audio, s.mode, s.title, s.artist, s.creator, s.version, s.beatmapId, s.setId, s.hp, s.cs, s.od, s.ar);
    // The Events section gets a background line only when a background is named.
    if (!s.background.empty()) t += fmt::format("0,0,\"{}\",0,0\n", s.background);
    t += "\n[TimingPoints]\n0,500,4,2,0,60,1,0\n\n[HitObjects]\n";
    for (int i = 0; i < s.notes; ++i) {
        // Multiplying by 97 modulo 512 keeps x within 0..511 and scatters the notes. Times start
        // at 1000 ms and are 250 ms apart.
        int x = (i * 97) % 512, time = 1000 + i * 250;
        // Every fourth object (i = 3, 7, …) is a slider and the rest are circles, so the default 8
        // notes give 6 circles and 2 sliders.
        if (i % 4 == 3) t += fmt::format("{},192,{},2,0,B|{}:192,1,100\n", x, time, (x + 100) % 512);
        else t += fmt::format("{},192,{},1,0,0:0:0:0:\n", x, time);
    }
    return t;
}

inline void WriteOsu(const std::filesystem::path& file, const OsuSpec& s) {
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps the "\n" line endings exactly as built.
    std::ofstream(file, std::ios::binary) << OsuText(s);
}

}  // namespace qv::testing

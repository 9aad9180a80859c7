#pragma once
// A song of silence for plays in tests: 16-bit stereo PCM WAV.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::testing {

inline void WriteSilentWav(const std::filesystem::path& path, int rate, int ms) {
    const std::uint32_t frames = std::uint32_t(std::int64_t(rate) * ms / 1000), data = frames * 4;
    std::string b = "RIFF";
    auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(2);  // stereo
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate) * 4);
    u16(4);
    u16(16);
    b += "data";
    u32(data);
    b.append(data, '\0');
    std::ofstream(path, std::ios::binary) << b;
}

// A set the game can play: the map's text with its song renamed song.wav,
// written as folder/map.osu beside a silent song.wav of songMs.
inline void WriteSetWithSilentSong(const std::filesystem::path& folder, std::string mapText, int songMs,
                                   int rate = 44100) {
    std::filesystem::create_directories(folder);
    if (auto at = mapText.find("song.mp3"); at != std::string::npos) mapText.replace(at, 8, "song.wav");
    std::ofstream(folder / "map.osu") << mapText;
    WriteSilentWav(folder / "song.wav", rate, songMs);
}

}  // namespace qv::testing

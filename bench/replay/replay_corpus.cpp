// replay_corpus OUTDIR [N]: writes N generated beatmaps of varied difficulty,
// density and length (OUTDIR/maps/NNN.osu) and a recorded play of each,
// written by the game's replay writer (OUTDIR/replays/). run_corpus.sh then
// checks every recording with `quorvel-tool replay-check`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "game/services/replay_writer.h"
#include "live_play.h"

int main(int argc, char** argv) {
    using namespace qv;
    // Exit 2 for missing arguments, 1 when a map fails to parse or a replay fails to write.
    if (argc < 2) {
        std::fprintf(stderr, "usage: replay_corpus OUTDIR [N]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    // Defaults to 100; a count that is not a number gives 0 and writes nothing.
    const int n = argc > 2 ? std::atoi(argv[2]) : 100;
    std::filesystem::create_directories(out / "maps");
    // A fixed seed, so the same N gives the same map and player parameters on every run.
    std::mt19937 rng(2026);
    for (int i = 0; i < n; ++i) {
        benchreplay::MapParams m;
        m.seed = unsigned(1000 + i);
        // Ranges drawn: 30..179 s, 1.5..11.4 notes a second, OD and AR 0..10, CS 0..7, sliders
        // 0..39 %.
        m.seconds = 30 + double(rng() % 150);
        m.notesPerSecond = 1.5 + double(rng() % 100) / 10.0;
        m.od = double(rng() % 11);
        m.cs = double(rng() % 8);
        m.ar = double(rng() % 11);
        m.sliderPercent = int(rng() % 40);
        m.breaks = rng() % 2;
        const std::string mapPath = (out / "maps" / (std::to_string(1000 + i) + ".osu")).string();
        const std::string text = benchreplay::MakeMapText(m);
        // The map is written, then parsed back from the file, so the play is recorded against what
        // the file holds.
        std::ofstream(mapPath) << text;
        auto bm = beatmap::ParseOSU(mapPath);
        if (!bm) {
            std::fprintf(stderr, "%s: %s\n", mapPath.c_str(), bm.error().what().c_str());
            return 1;
        }
        benchreplay::PlayerParams pp;
        pp.seed = unsigned(7 + i);
        pp.timingSpreadMs = 10 + double(rng() % 50);
        pp.skipPercent = int(rng() % 25);
        if (rng() % 3) pp.mods.push_back("NF");  // a third of the plays may fail
        // One play in five also gets NA.
        if (rng() % 5 == 0) pp.mods.push_back("NA");
        // hitOffset falls in -20..20, setOffset in -10..10.
        pp.hitOffset = int(rng() % 41) - 20;
        pp.setOffset = int(rng() % 21) - 10;
        game::services::ReplayJob job;
        job.mapPath = mapPath;
        job.unixSeconds = 1765843200 + i;
        job.replay = benchreplay::RecordPlay(*bm, pp);
        auto w = game::services::ReplayWriter::WriteToDir((out / "replays").string(), job);
        if (!w) {
            std::fprintf(stderr, "%s\n", w.error().what().c_str());
            return 1;
        }
        // One line per map: its path and the path the replay was written to.
        std::printf("%s %s\n", mapPath.c_str(), w->c_str());
    }
    return 0;
}

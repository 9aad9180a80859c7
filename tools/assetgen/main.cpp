// quorvel-assetgen: draws the program's images and synthesises its sounds.
// The build runs it once and embeds what it writes; nothing it makes is
// kept in the repository.
//
//   quorvel-assetgen OUTDIR            every file
//   quorvel-assetgen OUTDIR NAME...    only the named files (e.g. wallpaper2.png)
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "art.h"
#include "demo.h"
#include "sound.h"

namespace {

using namespace qv::assetgen;

// name is both the path under OUTDIR and the key the command line selects by; make returns the
// file's complete bytes.
struct Output {
    std::string name;
    std::function<std::string()> make;
};

// Nothing is generated here, only listed. Files are produced in this order, and only when
// selected.
std::vector<Output> outputs() {
    std::vector<Output> v = {
        {"quorvel_icon_full.png", MakeIcon},
        {"cursor.png", MakeCursor},
        {"hitmarker.png", MakeHitmarker},
        {"wallpaper1.png", [] { return MakeWallpaper(1); }},
        {"wallpaper2.png", [] { return MakeWallpaper(2); }},
        {"wallpaper3.png", [] { return MakeWallpaper(3); }},
        {"audio/ui_info.mp3", [] { return MakeToastSound("info"); }},
        {"audio/ui_success.mp3", [] { return MakeToastSound("success"); }},
        // Warnings and errors sound the same.
        {"audio/ui_warn.mp3", [] { return MakeToastSound("alert"); }},
        {"audio/ui_error.mp3", [] { return MakeToastSound("alert"); }},
    };
    // Each lambda captures its own std::string copy, so every closure keeps its own piece name.
    for (const char* piece : {"tl", "t", "tr", "l", "c", "r", "bl", "b", "br"})
        v.push_back({std::string("btn/") + piece + ".png", [p = std::string(piece)] { return MakeButtonPiece(p); }});
    for (const char* hs : {"normal-hitnormal", "normal-hitwhistle", "normal-hitclap", "normal-hitfinish", "combobreak"})
        v.push_back({std::string("audio/hitsounds/") + hs + ".wav", [h = std::string(hs)] { return MakeHitsound(h); }});
    // The application icon at the sizes desktops look for.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        v.push_back({"icons/" + std::to_string(size) + ".png", [size] { return MakeAppIcon(size); }});
    // The demo beatmap set.
    v.push_back({"demo/audio.mp3", demo::MakeSong});
    v.push_back({"demo/background.png", demo::MakeBackground});
    for (const char* level : {"easy", "normal", "hard"})
        v.push_back({std::string("demo/") + level + ".osu", [l = std::string(level)] { return demo::MakeChart(l); }});
    return v;
}

bool writeFile(const std::filesystem::path& path, const std::string& data) {
    // Missing parent folders such as btn/ or demo/ are created first. This call and the rename
    // below throw on failure, and main reports that with exit code 1.
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(data.data(), std::streamsize(data.size()))) return false;
    }
    // Writing to a .tmp name and renaming means the final name only appears once its bytes are
    // complete.
    std::filesystem::rename(tmp, path);
    return true;
}

}  // namespace

// Exit codes are 2 for bad usage or an unknown name, 1 for a failed write or any thrown error, and
// 0 on success.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvel-assetgen OUTDIR [NAME...]\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::vector<std::string> only(argv + 2, argv + argc);
    auto all = outputs();
    try {
        // Every requested name is checked before anything is generated, so one misspelt name
        // writes no files at all.
        for (const auto& want : only) {
            bool known = false;
            for (const auto& o : all) known |= o.name == want;
            if (!known) {
                std::fprintf(stderr, "quorvel-assetgen: unknown file %s\n", want.c_str());
                return 2;
            }
        }
        for (const auto& o : all) {
            // An empty selection means every output. Since the loop walks the list rather than the
            // arguments, a name given twice is still made once.
            if (!only.empty() && std::find(only.begin(), only.end(), o.name) == only.end()) continue;
            if (!writeFile(dir / o.name, o.make())) {
                std::fprintf(stderr, "quorvel-assetgen: cannot write %s\n", (dir / o.name).c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-assetgen: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Discovery over a mutated metadata cache file: whatever the file holds, the
// scan lists every difficulty of the library, never crashes, and leaves the
// cache free for the next handle.
//
// Seed: run once with QV_FUZZ_CACHE_WRITE_SEED=<file> to write a valid cache
// of this target's library (fuzz/corpus/cache holds one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/cache.h"
#include "library/discovery.h"

namespace fs = std::filesystem;
using namespace qv::library;

namespace {

struct Fixture {
    fs::path dir, root, cacheFile;
    std::vector<std::string> paths;  // every difficulty, as discovery lists them
};

std::string osuText(int set, int diff) {
    std::string t = "osu file format v14\n\n[General]\nAudioFilename: a.mp3\nMode: 0\n\n[Metadata]\nTitle:Song " +
                    std::to_string(set) + "\nArtist:A\nCreator:M\nVersion:D" + std::to_string(diff) +
                    "\nBeatmapID:" + std::to_string(set * 10 + diff) + "\nBeatmapSetID:" + std::to_string(set) +
                    "\n\n[Difficulty]\nHPDrainRate:5\nCircleSize:4\nOverallDifficulty:" + std::to_string(diff) +
                    "\nApproachRate:7\n\n[Events]\n0,0,\"bg.png\",0,0\n\n[TimingPoints]\n0,500,4,2,0,60,1,0\n\n"
                    "[HitObjects]\n";
    for (int i = 0; i < 20; ++i) t += std::to_string(i * 20) + ",192," + std::to_string(1000 + i * 250) + ",1,0\n";
    return t;
}

// A library of 3 sets of 2 difficulties with fixed modification times, so
// the records in the seed stay valid from run to run.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x;
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        x.dir = base / ("qv_fuzz_cache_" + std::to_string(::getpid()));
        fs::remove_all(x.dir);
        x.root = x.dir / "beatmaps";
        for (int s = 0; s < 3; ++s) {
            for (int d = 0; d < 2; ++d) {
                fs::path p = x.root / ("Set " + std::to_string(s)) / ("d" + std::to_string(d) + ".osu");
                fs::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary) << osuText(s, d);
                struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
                ::utimensat(AT_FDCWD, p.c_str(), times, 0);
                x.paths.push_back(p.string());
            }
        }
        ::setenv("XDG_CACHE_HOME", (x.dir / "xdg").c_str(), 1);
        x.cacheFile = x.dir / "xdg" / "Quorvel" / kCacheFileName;
        std::atexit([] { fs::remove_all(fixture().dir); });
        return x;
    }();
    return f;
}

std::vector<std::string> sortedPaths(const std::vector<BeatmapInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos) out.push_back(i.Path);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Fixture& f = fixture();
    if (const char* seed = std::getenv("QV_FUZZ_CACHE_WRITE_SEED")) {
        fs::remove_all(f.cacheFile.parent_path());
        (void)DiscoverBeatmaps(f.root.string());
        fs::copy_file(f.cacheFile, seed, fs::copy_options::overwrite_existing);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& f = fixture();
    std::vector<std::string> want = f.paths;
    std::sort(want.begin(), want.end());

    fs::remove_all(f.cacheFile.parent_path());
    fs::create_directories(f.cacheFile.parent_path());
    {
        std::ofstream out(f.cacheFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto infos = DiscoverBeatmaps(f.root.string());
    if (!infos || sortedPaths(*infos) != want) __builtin_trap();
    // The scan closed its handle and left a cache that opens at once.
    auto db = DB::Open("", std::chrono::milliseconds(0));
    if (!db) __builtin_trap();
    return 0;
}

// The archive import over arbitrary bytes saved as an .osz: nothing may be
// written outside the set's folder, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>
#include <zip.h>

#include "beatmap/osz.h"

namespace fs = std::filesystem;

namespace {

const fs::path& workDir() {
    static const fs::path dir = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("qv_fuzz_osz_" + std::to_string(::getpid()));
        fs::remove_all(d);
        return d;
    }();
    return dir;
}

// Archives that say they unpack to more than this are left out: with the
// game's own limits (2 GiB an archive) one input could fill the memory
// folder the fuzzer writes to.
bool smallEnough(const fs::path& p) {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!z) return true;
    std::uint64_t total = 0;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) total += st.size;
    }
    zip_discard(z);
    return total <= (16u << 20) && n <= 10000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path maps = workDir() / "maps";
    const fs::path archive = maps / "set.osz";
    // Made and removed per input, so a finished run leaves nothing behind.
    fs::create_directories(maps);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (!smallEnough(archive)) {
        fs::remove_all(workDir());
        return 0;
    }
    (void)qv::beatmap::ExtractAndUploadOSZInDir(maps.string(), "", "");
    // Only the set's folder, or the archive kept aside after a failure, may
    // exist: no unfinished import, no half-written set.
    for (const auto& e : fs::directory_iterator(workDir())) {
        if (e.path().filename() != "maps") __builtin_trap();
    }
    for (const auto& e : fs::directory_iterator(maps)) {
        const auto name = e.path().filename();
        if (name != "set" && name != "set.osz.failed") __builtin_trap();
    }
    fs::remove_all(workDir());
    return 0;
}

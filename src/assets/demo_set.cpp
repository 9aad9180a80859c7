/*
 * Turns the embedded demo files into a beatmap set folder on disk. DemoFileName maps each embedded
 * path to its name inside the folder, and writeFiles writes every file atomically under that name.
 * WriteDemoSet either refills a folder that already exists in place, or builds a new one in a
 * hidden temporary folder that is renamed into place once it is complete.
 */
#include "assets/demo_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "assets/embedded.h"
#include "core/atomic_file.h"

namespace qv::assets {

namespace fs = std::filesystem;

std::string DemoFileName(std::string_view embeddedName) {
    // rfind returns npos when there is no slash, and npos + 1 wraps to 0, so a bare name is kept
    // whole.
    std::string_view base = embeddedName.substr(embeddedName.rfind('/') + 1);
    if (!base.ends_with(".osu")) return std::string(base);
    std::string level(base.substr(0, base.size() - 4));
    // Only the first letter is raised: "hard" becomes "Hard" inside the brackets.
    if (!level.empty()) level[0] = char(std::toupper(static_cast<unsigned char>(level[0])));
    return fmt::format("{} (Quorvel) [{}].osu", kDemoSetFolder, level);
}

namespace {

Result<std::vector<std::string>> writeFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& f : DemoFiles()) {
        std::string name = DemoFileName(f.name);
        std::string_view bytes(reinterpret_cast<const char*>(f.data.data()), f.data.size());
        if (auto w = WriteFileAtomic((folder / name).string(), bytes); !w) return Fail(w.error());
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

Result<DemoSetWritten> WriteDemoSet(const std::string& dir) {
    const fs::path target = fs::path(dir) / kDemoSetFolder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Fail("create {}: {}", dir, ec.message());

    DemoSetWritten out{target.string(), {}};
    if (fs::is_directory(target, ec)) {
        auto names = writeFiles(target);
        if (!names) return Fail(names.error());
        out.files = std::move(*names);
        return out;
    }
    // The library's name for a folder being filled (as archive imports use):
    // discovery skips it and a later import removes it if this process dies.
    const fs::path temp = fs::path(dir) / fmt::format(".{}.import-{}", kDemoSetFolder, ::getpid());
    // Anything already under this exact temporary name is cleared first, since mkdir would fail on
    // it.
    fs::remove_all(temp, ec);
    if (::mkdir(temp.c_str(), 0755) != 0) return Fail("create {}: {}", temp.string(), ErrnoText(errno));
    auto names = writeFiles(temp);
    // The rename runs only when every file was written; its failure shares the one cleanup path
    // below with write failures.
    if (names && ::rename(temp.c_str(), target.c_str()) != 0)
        names = Fail("rename {} to {}: {}", temp.string(), target.string(), ErrnoText(errno));
    if (!names) {
        fs::remove_all(temp, ec);
        return Fail(names.error());
    }
    out.files = std::move(*names);
    return out;
}

}  // namespace qv::assets

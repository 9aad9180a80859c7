/*
 * Decides where the game's files live and makes that place ready. ResolvePlaces only reads the
 * start folder and builds full paths. EnterPlaces then creates the data and settings folders,
 * makes the data folder the working directory, and points the settings at their file. So
 * EnterPlaces must follow ResolvePlaces and come before anything opens a file by a relative path.
 */
#include "app/places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "settings/settings.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
    struct stat st{};
    // stat follows links, so a link to a file counts as a file.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, each missing folder with mode.
Result<> makeFolders(const fs::path& dir, mode_t mode) {
    fs::path at;
    // Rebuilds the path one component at a time; for /a/b it tries /, /a, then /a/b. Only folders
    // made here get mode, less the umask.
    for (const auto& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), mode) == 0 || errno == EEXIST) continue;
        return Fail("mkdir {}: {}", at.string(), ErrnoText(errno));
    }
    // EEXIST also comes from a file of that name, so the last component must be checked to be a
    // folder.
    if (!isFolder(dir)) return Fail("{} is not a folder", dir.string());
    return {};
}

}  // namespace

Result<Places> ResolvePlaces(const std::optional<std::string>& dataDirArg, const std::string& startDir,
                             const UserDirs& user) {
    Places p;
    if (dataDirArg) {
        p.kind = Places::Kind::Portable;
        // An absolute --data-dir is used as given; a relative one is taken from startDir.
        p.dataDir = (fs::path(startDir) / *dataDirArg).lexically_normal().string();
    } else if (isFile(fs::path(startDir) / settings::kConfigFile) && isFolder(fs::path(startDir) / "beatmaps")) {
        p.kind = Places::Kind::Existing;
        p.dataDir = fs::path(startDir).lexically_normal().string();
    } else {
        if (user.data.empty() || user.config.empty())
            return Fail("cannot find the home folder (HOME is not set); start with --data-dir DIR");
        p.kind = Places::Kind::Installed;
        p.dataDir = (fs::path(user.data) / "quorvel").lexically_normal().string();
        p.configFile = (fs::path(user.config) / "quorvel" / settings::kConfigFile).lexically_normal().string();
    }
    // "dir/" and "dir" are one folder.
    while (p.dataDir.size() > 1 && p.dataDir.back() == '/') p.dataDir.pop_back();
    // Portable and existing games keep their settings inside the data folder.
    if (p.configFile.empty()) p.configFile = (fs::path(p.dataDir) / settings::kConfigFile).string();
    return p;
}

Result<> EnterPlaces(const Places& places) {
    // An installed game's folders are for this user alone; portable and existing folders are left
    // readable by others.
    const mode_t mode = places.kind == Places::Kind::Installed ? 0700 : 0755;
    if (auto r = makeFolders(places.dataDir, mode); !r) return Fail(r.error().Wrap("failed to create the data folder"));
    const fs::path configDir = fs::path(places.configFile).parent_path();
    if (auto r = makeFolders(configDir, mode); !r) return Fail(r.error().Wrap("failed to create the settings folder"));
    // The folders are made before the chdir, and every path here is full, so the working directory
    // changing does not move them.
    if (::chdir(places.dataDir.c_str()) != 0)
        return Fail("cannot enter the data folder {}: {}", places.dataDir, ErrnoText(errno));
    settings::SetFilePath(places.configFile);
    return {};
}

}  // namespace qv::app

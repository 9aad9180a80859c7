/*
 * Each base folder comes from baseDir: the XDG variable if absolute, else $HOME plus the usual
 * subfolder, else an empty string.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace qv::platform {

namespace {

std::string baseDir(const char* variable, const char* underHome) {
    if (const char* x = std::getenv(variable); x && x[0] == '/') return x;
    // An empty HOME counts as unset. HOME=/home/a gives /home/a/.cache for the cache folder.
    if (const char* h = std::getenv("HOME"); h && h[0]) return std::string(h) + "/" + underHome;
    return {};
}

}  // namespace

std::string UserCacheDir() { return baseDir("XDG_CACHE_HOME", ".cache"); }
std::string UserDataDir() { return baseDir("XDG_DATA_HOME", ".local/share"); }
std::string UserConfigDir() { return baseDir("XDG_CONFIG_HOME", ".config"); }

}  // namespace qv::platform

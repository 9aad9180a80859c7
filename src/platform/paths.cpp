#include "platform/paths.h"

#include <cstdlib>

namespace qv::platform {

std::string UserCacheDir() {
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') return x;
    if (const char* h = std::getenv("HOME"); h && h[0]) return std::string(h) + "/.cache";
    return {};
}

}  // namespace qv::platform

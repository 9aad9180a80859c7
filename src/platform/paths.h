#pragma once
#include <string>

namespace qv::platform {

// The user's cache folder: $XDG_CACHE_HOME when set and absolute, else
// $HOME/.cache. Empty when neither can be found.
std::string UserCacheDir();

}  // namespace qv::platform

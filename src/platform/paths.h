#pragma once
#include <string>

namespace qv::platform {

// The user's base folders. Each is its XDG variable when that is set and
// absolute (a relative value is ignored, as the base directory rules say),
// else the usual place under $HOME; empty when neither can be found.
// $XDG_CACHE_HOME, else $HOME/.cache.
std::string UserCacheDir();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataDir();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::string UserConfigDir();

}  // namespace qv::platform

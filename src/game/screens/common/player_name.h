#pragma once
// Player names as the settings screen stores them.
#include <string>
#include <string_view>

namespace qv::game {

// Trims surrounding white space, keeps only A-Z a-z 0-9 blank _ -, and cuts
// to 16 characters. For player names.
std::string sanitizeName(std::string_view s);

}  // namespace qv::game

#pragma once
// Player names, e-mail addresses and passwords as the server takes them.
//
// Two names are the same name when they are equal after Unicode NFKC and
// case folding (their key): "Alice", "ALICE" and the full-width "ａｌｉｃｅ"
// are one name. Characters that show nothing or change how the text around
// them is drawn (controls, format characters such as zero-width spaces and
// bidi overrides, default-ignorable code points, unassigned and private-use
// code points, line and paragraph separators) are refused outright, so no
// two names that look alike can both be taken.
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::server {

inline constexpr int kMinAccountName = 3, kMaxAccountName = 32;  // characters
inline constexpr std::size_t kMinPassword = 8, kMaxPassword = 256;  // bytes
inline constexpr std::size_t kMaxEmail = 254;  // bytes

struct CheckedName {
    std::string display;  // as given
    std::string key;      // NFKC + case folding
};

// An account's name: 3 to 32 characters of valid UTF-8, none of the
// characters above, no '@' (a login with '@' is an e-mail address), no space
// at either end. The error says which rule it breaks.
Result<CheckedName> CheckAccountName(std::string_view name);

// A name typed into the game without an account (open scores): 1 to 32
// characters under the same character rules, '@' and spaces allowed.
bool IsValidPlayerName(std::string_view name);

// The key of any text (a name, or what a player types to log in); empty
// when it is not valid UTF-8.
std::string NameKey(std::string_view text);

// An e-mail address: at most 254 bytes, one '@' with something on both
// sides and a dot in the part after it, no spaces and none of the refused
// characters. Its key is the whole address folded the same way as a name.
Result<CheckedName> CheckEmail(std::string_view email);

// 8 to 256 bytes; anything else goes.
Result<> CheckPassword(std::string_view password);

}  // namespace qv::server

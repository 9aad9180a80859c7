#pragma once
// The saved sign-in: login.json beside config.json, holding the account's
// name and its token. The token is as good as the password for this game
// server until it expires or the player logs out, so the file is the
// player's alone (mode 0600, made so again when found otherwise), written
// whole (a temporary file, flushed to disk, renamed over it) and never
// logged: no error text here quotes the file.
//
//   {
//     "token": "<43 characters>",
//     "username": "alice"
//   }
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::net {

inline constexpr const char* kLoginFileName = "login.json";

struct SavedLogin {
    std::string Username;
    std::string Token;

    bool operator==(const SavedLogin&) const = default;
};

// Nothing when the file does not exist; an error when it cannot be read or
// is not a saved login.
Result<std::optional<SavedLogin>> LoadLogin(const std::string& path);
Result<> SaveLogin(const std::string& path, const SavedLogin& login);
// Gone already is no error.
Result<> RemoveLogin(const std::string& path);

}  // namespace qv::net

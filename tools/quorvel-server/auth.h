#pragma once
// Passwords and sign-in tokens. Passwords are kept only as Argon2id hashes
// (libsodium's string form, which carries its salt and limits); tokens are
// 32 random bytes handed to the player once, base64url without padding, and
// kept only as their SHA-256.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::server {

inline constexpr std::size_t kTokenChars = 43;  // 32 bytes in base64url, no padding

class PasswordHasher {
public:
    // Makes the stand-in hash that logins for unknown names are checked
    // against.
    PasswordHasher();

    // Argon2id with libsodium's interactive limits.
    Result<std::string> Hash(std::string_view password) const;
    bool Verify(std::string_view hash, std::string_view password) const;
    // The work of a Verify, for a login whose name has no account: both
    // answers take the same time.
    void VerifyNobody(std::string_view password) const;

private:
    std::string nobody_;
};

// A new token (43 characters of [A-Za-z0-9_-]).
std::string NewToken();
// What the store keeps of it: SHA-256, 64 lower-case hex digits.
std::string TokenHash(std::string_view token);
// Standard base64 (with padding) to bytes; nothing when it is not that.
std::optional<std::string> DecodeBase64(std::string_view text);

// The token of an "Authorization: Bearer <token>" value, when it is one of
// ours by its form.
std::optional<std::string> BearerToken(std::string_view header);

}  // namespace qv::server

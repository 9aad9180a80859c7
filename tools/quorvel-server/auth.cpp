/*
 * Hashes and checks passwords in libsodium's Argon2id string form, and makes, hashes and parses
 * sign-in tokens. Each entry point that uses libsodium first calls initSodium, which starts the
 * library once per process; Hash and Verify rely on the constructor having done that. VerifyNobody
 * runs a full Verify against a random hash, so a login for an unknown name costs as much time as
 * one for a known name. A token from NewToken is handed out once and stored only as its TokenHash;
 * BearerToken later checks that a header carries a value of the same shape.
 */
#include "auth.h"

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

#include <fmt/format.h>

#include "core/strings.h"

namespace qv::server {
namespace {

// call_once keeps concurrent first callers from starting libsodium twice. If sodium_init fails,
// the exception leaves call_once with its flag unset, so the next call tries again.
void initSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    });
}

// Only the ASCII base64url alphabet that NewToken emits.
bool tokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

PasswordHasher::PasswordHasher() {
    initSodium();
    // The form of a real hash with a random salt and a random digest: checking
    // a password against it is the same work as against a real one, and no
    // password gives it. Made without hashing, so a start costs nothing.
    auto b64 = [](std::size_t n) {
        std::string bytes(n, '\0');
        randombytes_buf(bytes.data(), n);
        // The encoded length counts the terminating NUL, and the resize below trims it. For
        // example, a 16-byte salt gets a 23-byte buffer that holds 22 characters.
        std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), n,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
        out.resize(std::strlen(out.c_str()));
        return out;
    };
    // The memory limit is in bytes while the string's m= field is in KiB, hence the division. 32
    // random bytes take the digest's place.
    nobody_ = fmt::format("$argon2id$v=19$m={},t={},p=1${}${}", crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024,
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, b64(crypto_pwhash_SALTBYTES), b64(32));
    // needs_rehash returns 0 only when the string parses and carries exactly these limits. So a
    // string that libsodium would reject, or check more cheaply, stops the start-up here instead
    // of making VerifyNobody faster than a real check.
    if (crypto_pwhash_str_needs_rehash(nobody_.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::logic_error("the stand-in password hash is not of the form libsodium writes");
}

Result<std::string> PasswordHasher::Hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return Fail("password hash: out of memory");
    return std::string(out);
}

bool PasswordHasher::Verify(std::string_view hash, std::string_view password) const {
    // The copy needs room for a terminating NUL, so a longer hash is refused without any hashing.
    if (hash.size() >= crypto_pwhash_STRBYTES) return false;
    // Zero-filled so that the copied view ends in a NUL.
    char str[crypto_pwhash_STRBYTES] = {0};
    hash.copy(str, hash.size());
    return crypto_pwhash_str_verify(str, password.data(), password.size()) == 0;
}

void PasswordHasher::VerifyNobody(std::string_view password) const { (void)Verify(nobody_, password); }

std::string NewToken() {
    initSodium();
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // 32 bytes encode to 43 characters (kTokenChars), plus the NUL that the length counts.
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(out);
}

std::string TokenHash(std::string_view token) {
    initSodium();
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return std::string(hex);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    initSodium();
    // Every 4 characters decode to at most 3 bytes, so this size is an upper bound with slack. For
    // example, "QUJD" gets 6 bytes of room and decodes to 3.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // No ignore set is passed, so whitespace is an error. Decoding stops at the first unusable
    // character, and the end check rejects trailing text instead of returning a prefix.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<std::string> BearerToken(std::string_view header) {
    header = Trim(header);
    constexpr std::string_view kScheme = "bearer ";
    // The scheme matches case-insensitively, and the size test refuses a header that is only the
    // scheme.
    if (header.size() <= kScheme.size() || !EqualFold(header.substr(0, kScheme.size()), kScheme)) return std::nullopt;
    // Trimmed again, so extra spaces after the scheme are accepted.
    const std::string_view token = Trim(header.substr(kScheme.size()));
    if (token.size() != kTokenChars) return std::nullopt;
    for (char c : token)
        if (!tokenChar(c)) return std::nullopt;
    return std::string(token);
}

}  // namespace qv::server

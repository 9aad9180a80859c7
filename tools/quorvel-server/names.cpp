/*
 * Checks player names, e-mail addresses and passwords, and derives the key under which two names
 * count as one. Each check decodes the text into code points with utf8proc, refusing invalid
 * UTF-8. It then refuses invisible or formatting characters through characterProblem and applies
 * its own length and shape rules. Finally it folds the original bytes, not the decoded points,
 * into a key with utf8proc_map.
 */
#include "names.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <utf8proc.h>

namespace qv::server {
namespace {

// The code points of s, or nothing when s is not valid UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included).
bool decode(std::string_view s, std::vector<utf8proc_int32_t>& out) {
    // Cleared first, so a reused vector holds only this text's code points.
    out.clear();
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A negative count is an invalid sequence. Stopping on zero as well keeps the loop from
        // failing to advance.
        if (n <= 0 || cp < 0) return false;
        out.push_back(cp);
        p += n;
        left -= n;
    }
    return true;
}

// Characters that draw nothing, or change how what is around them is drawn.
bool refused(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:  // controls
        case UTF8PROC_CATEGORY_CF:  // format: zero-width, bidi controls, ...
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:  // private use
        case UTF8PROC_CATEGORY_CN:  // unassigned: may be given a meaning later
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        default:
            break;
    }
    // Hangul fillers, variation selectors and the like are letters or marks
    // by category but draw nothing.
    return utf8proc_get_property(cp)->ignorable;
}

bool isSpace(utf8proc_int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS; }

// Why the characters of a name are refused, or nothing.
const char* characterProblem(const std::vector<utf8proc_int32_t>& cps) {
    for (auto cp : cps)
        if (refused(cp)) return "has an invisible, control or formatting character";
    return nullptr;
}

std::string fold(std::string_view text) {
    utf8proc_uint8_t* out = nullptr;
    // COMPAT with COMPOSE gives NFKC, CASEFOLD folds case and IGNORE drops default-ignorable code
    // points, so "ALICE" and "alice" map to the same bytes.
    const auto options = utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                           UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), utf8proc_ssize_t(text.size()), &out,
                     options);
    // utf8proc_map allocates the result with malloc; owning it here frees it on both returns.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    // A mapping error yields an empty key, which callers treat as failure.
    if (n < 0 || !out) return {};
    return std::string(reinterpret_cast<const char*>(out), std::size_t(n));
}

}  // namespace

std::string NameKey(std::string_view text) {
    std::vector<utf8proc_int32_t> cps;
    // Invalid UTF-8 gets the same empty key as a failed fold.
    if (!decode(text, cps)) return {};
    return fold(text);
}

Result<CheckedName> CheckAccountName(std::string_view name) {
    std::vector<utf8proc_int32_t> cps;
    if (!decode(name, cps)) return Fail("username: not valid UTF-8");
    // Counts code points, not bytes: the full-width "ａｌｉｃｅ" is 5 characters in 15 bytes.
    if (int(cps.size()) < kMinAccountName || int(cps.size()) > kMaxAccountName)
        return Fail("username: {} to {} characters", kMinAccountName, kMaxAccountName);
    if (const char* why = characterProblem(cps)) return Fail("username: {}", why);
    for (auto cp : cps)
        if (cp == '@') return Fail("username: no '@' (that is for e-mail addresses)");
    // The length check above guarantees at least 3 code points, so front and back exist.
    if (isSpace(cps.front()) || isSpace(cps.back())) return Fail("username: starts or ends with a space");
    CheckedName out{std::string(name), fold(name)};
    if (out.key.empty()) return Fail("username: nothing left once normalised");
    return out;
}

bool IsValidPlayerName(std::string_view name) {
    std::vector<utf8proc_int32_t> cps;
    if (!decode(name, cps)) return false;
    // No minimum beyond one character, unlike account names.
    if (cps.empty() || cps.size() > std::size_t(kMaxAccountName)) return false;
    return characterProblem(cps) == nullptr;
}

Result<CheckedName> CheckEmail(std::string_view email) {
    // The byte limit is checked before decoding, so an oversized address is never decoded.
    if (email.size() > kMaxEmail) return Fail("email: longer than {} bytes", kMaxEmail);
    std::vector<utf8proc_int32_t> cps;
    if (!decode(email, cps)) return Fail("email: not valid UTF-8");
    if (characterProblem(cps)) return Fail("email: has an invisible, control or formatting character");
    for (auto cp : cps)
        if (isSpace(cp)) return Fail("email: has a space");
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return Fail("email: not an address (name@domain)");
    const std::string_view domain = email.substr(at + 1);
    const auto dot = domain.find('.');
    if (domain.empty() || dot == std::string_view::npos || dot == 0 || domain.back() == '.')
        return Fail("email: not an address (name@domain)");
    CheckedName out{std::string(email), fold(email)};
    if (out.key.empty()) return Fail("email: not an address (name@domain)");
    return out;
}

Result<> CheckPassword(std::string_view password) {
    // Counted in bytes, so multi-byte characters reach the limit sooner. The content itself is not
    // checked.
    if (password.size() < kMinPassword || password.size() > kMaxPassword)
        return Fail("password: {} to {} bytes", kMinPassword, kMaxPassword);
    return {};
}

}  // namespace qv::server

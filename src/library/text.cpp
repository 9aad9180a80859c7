/*
 * Decodes UTF-8 by hand into code points, changes each one's case, and re-encodes the result.
 * ASCII letters are handled directly. Other characters go through the wide-character case
 * functions of a "C.UTF-8" locale, and are left unchanged when that locale cannot be created. A
 * byte that does not start a valid sequence passes through alone, and the scan resumes at the next
 * byte.
 */
#include "library/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qv::library {
namespace {

constexpr long kInvalid = -1;

// Decodes one UTF-8 sequence at s[i]. An invalid byte gives kInvalid and
// consumes one byte; width tells how many bytes were consumed.
long nextRune(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte. Example: 0xC3 shifted right by 5 is 6, so
    // length 2; 0xE2 gives 3 and 0xF0 gives 4. A stray continuation byte (0x80–0xBF) or a byte
    // from 0xF8 up gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 1) {
        ++i;
        return b;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return kInvalid;
    }
    // Masks away the length marker: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    long r = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        r = (r << 6) | (c & 0x3F);
    }
    // Overlong forms decode below their length's minimum and are refused. For example, C0 80
    // decodes to 0, below 0x80. Surrogates and values past U+10FFFF are refused too. Each refusal
    // consumes one byte.
    static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += len;
    return r;
}

// Inverse of nextRune; it relies on r being a scalar value no larger than 0x10FFFF.
void appendRune(std::string& out, long r) {
    if (r < 0x80) {
        out += char(r);
    } else if (r < 0x800) {
        out += char(0xC0 | (r >> 6));
        out += char(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += char(0xE0 | (r >> 12));
        out += char(0x80 | ((r >> 6) & 0x3F));
        out += char(0x80 | (r & 0x3F));
    } else {
        out += char(0xF0 | (r >> 18));
        out += char(0x80 | ((r >> 12) & 0x3F));
        out += char(0x80 | ((r >> 6) & 0x3F));
        out += char(0x80 | (r & 0x3F));
    }
}

locale_t utf8Locale() {
    // Created once on first use; a null result makes every caller fall back to leaving non-ASCII
    // characters as they are.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

long lowerRune(long r) {
    // The ASCII fast path needs no locale and is unaffected by whether one exists.
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
    locale_t loc = utf8Locale();
    return loc ? static_cast<long>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

// Upper then lower maps every member of a case orbit (k, K, the Kelvin sign)
// onto one value.
long foldRune(long r) {
    if (r < 0x80) return lowerRune(r);
    locale_t loc = utf8Locale();
    if (!loc) return r;
    return static_cast<long>(towlower_l(towupper_l(static_cast<wint_t>(r), loc), loc));
}

}  // namespace

std::string LowerUnicode(std::string_view s) {
    std::string out;
    // Only a size hint: a lower-case form may encode to a different number of bytes.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        long r = nextRune(s, i);
        if (r == kInvalid) out += s[start];
        else appendRune(out, lowerRune(r));
    }
    return out;
}

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t ai = i, bj = j;
        long ra = nextRune(a, i), rb = nextRune(b, j);
        if (ra == kInvalid || rb == kInvalid) {
            // An invalid byte matches only the identical invalid byte at the same place. One side
            // valid and the other invalid is a mismatch.
            if (ra != rb || a[ai] != b[bj]) return false;
            continue;
        }
        if (foldRune(ra) != foldRune(rb)) return false;
    }
    // Both strings must be used up together, so "abc" against "ab" is false even though every
    // compared character matched.
    return i == a.size() && j == b.size();
}

}  // namespace qv::library

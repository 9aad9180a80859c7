#include "game/screens/common/text_fit.h"

namespace qv::game {

std::string fmtComma(std::int64_t n) {
    // Through the unsigned magnitude so the most negative value works too.
    std::uint64_t mag = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
    std::string digits = std::to_string(mag);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (n < 0) out += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string ellipsize(platform::Face& face, std::string_view text, int maxWidth) {
    if (maxWidth <= 0 || text.empty()) return std::string(text);
    if (face.Measure(text).Width() <= maxWidth) return std::string(text);
    static constexpr std::string_view kDots = "\xE2\x80\xA6";  // …
    int room = maxWidth - face.Measure(kDots).Width();
    if (room < 0) return std::string(kDots);
    std::size_t lo = 0, hi = text.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        if (face.Measure(text.substr(0, mid)).Width() > room) hi = mid - 1;
        else lo = mid;
    }
    // Back to the start of a character, so no half letter shows as a box.
    while (lo > 0 && lo < text.size() && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) --lo;
    std::string out(text.substr(0, lo));
    out += kDots;
    return out;
}

}  // namespace qv::game

#include "game/screens/common/player_name.h"

#include "platform/font.h"

namespace qv::game {

namespace {

// White space as Unicode defines it, for trimming.
bool isSpace(char32_t c) {
    switch (c) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string sanitizeName(std::string_view s) {
    // Trim by code points so a leading no-break space goes with the blanks after it.
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t i = start;
        if (!isSpace(platform::NextCodePoint(s, i))) break;
        start = i;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        char32_t c = platform::NextCodePoint(s, i);
        if (!isSpace(c)) end = i;
    }
    std::string out;
    for (char ch : s.substr(start, end - start)) {
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                  ch == '_' || ch == '-';
        if (ok) out.push_back(ch);
        if (out.size() == 16) break;
    }
    return out;
}

}  // namespace qv::game

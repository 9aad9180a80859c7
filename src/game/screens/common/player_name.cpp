/*
 * Cleans typed text into a player name: trimmed, filtered to plain ASCII, capped.
 */
#include "game/screens/common/player_name.h"

#include "platform/text_space.h"

namespace qv::game {

std::string sanitizeName(std::string_view s) {
    std::string_view trimmed = platform::TrimUnicodeSpace(s);
    std::string out;
    for (char ch : trimmed) {
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                  ch == '_' || ch == '-';
        if (ok) out.push_back(ch);
        // Only kept bytes count toward the 16, and each is one ASCII character.
        if (out.size() == 16) break;
    }
    return out;
}

}  // namespace qv::game

/*
 * Holds the modifier table the game offers and a lookup of whether a given modifier is switched
 * on.
 */
#include "game/play/mods.h"

namespace qv::play {

std::vector<ModOption> DefaultMods() {
    return {
        {"NF", "No Fail", "Cannot fail. Big score penalty.", false, 0.5},
        {"NA", "No Aim", "No need to aim.", false, 0.5},
        {"TR", "Training", "Draws each next hit window.", false, 0.5},
        {"AUTO", "Autoplay", "Plays itself (no submit).", false, 0},
    };
}

bool ModEnabled(std::span<const ModOption> mods, std::string_view id) {
    // Linear scan; an ID that is absent or present but disabled both give false.
    for (const auto& m : mods)
        if (m.Enabled && m.ID == id) return true;
    return false;
}

}  // namespace qv::play

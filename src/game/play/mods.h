#pragma once
// The modifiers a player can switch on before a play. The prepare screen
// edits the Enabled flags; gameplay finds a modifier by its ID.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::play {

struct ModOption {
    std::string ID;  // "NF", "NA", "TR", "AUTO"
    std::string Label;
    std::string Description;
    bool Enabled = false;
    double Multiplier = 0;  // shown, never applied to the score
};

// The four rows in their fixed order (NF, NA, TR, AUTO), all disabled.
std::vector<ModOption> DefaultMods();

// Whether a row with this ID is enabled.
bool ModEnabled(std::span<const ModOption> mods, std::string_view id);

}  // namespace qv::play

#pragma once
// The online panel: five tabs switched by click or by the digit keys 1 to 5,
// Escape back to the main menu. The login and registration forms are shown
// but take no input.
#include <optional>

#include "game/screens/screen.h"
#include "platform/input.h"
#include "ui/online.h"

namespace qv::game {

struct OnlineScreenState {
    ui::OnlineView Online;  // keeps its tab between visits
    // The layout of the last drawn frame, for the tab clicks; none before the first.
    std::optional<ui::OnlineLayout> OnlineLayout;
};

void updateOnline(OnlineScreenState& st, Navigator& nav, const platform::Input& in);
void drawOnline(platform::Image& screen, OnlineScreenState& st);

}  // namespace qv::game

#include "game/screens/online/online_screen.h"

#include <array>

namespace qv::game {

using platform::Key;

void updateOnline(OnlineScreenState& st, Navigator& nav, const platform::Input& in) {
    if (in.IsKeyJustPressed(Key::Escape)) {
        nav.SwitchTo(StateMainMenu);
        return;
    }
    if (st.OnlineLayout) {
        std::array<ClickRegion, ui::kOnlineTabs> tabs;
        for (int i = 0; i < ui::kOnlineTabs; ++i) tabs[std::size_t(i)] = {st.OnlineLayout->TabRects[std::size_t(i)], i};
        if (auto [hit, ok] = CheckMouseClickInRegions(in, tabs); ok) {
            st.Online.Tab = ui::OnlineTab(hit);
            return;
        }
    }
    // Several digits in one tick: the highest wins.
    for (int i = ui::kOnlineTabs - 1; i >= 0; --i) {
        if (in.IsKeyJustPressed(Key(int(Key::Digit1) + i))) {
            st.Online.Tab = ui::OnlineTab(i);
            return;
        }
    }
}

void drawOnline(platform::Image& screen, OnlineScreenState& st) { st.OnlineLayout = ui::DrawOnline(screen, st.Online); }

}  // namespace qv::game

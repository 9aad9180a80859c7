#pragma once
// The online panel's page: a header, five tabs and a content panel with a
// login form, a registration form or a "coming soon" line. The forms are
// drawn only; nothing types into them yet.
#include <array>
#include <string>

#include "platform/image.h"

namespace qv::ui {

enum OnlineTab : int { TabLogin = 0, TabRegister = 1, TabDownloads = 2, TabLeaderboards = 3, TabAccount = 4 };
inline constexpr int kOnlineTabs = 5;

struct OnlineView {
    OnlineTab Tab = TabLogin;
    std::string Msg;  // a line above the content when not empty
    std::string LoginLogin, LoginPassword;
    int LoginFocus = 0;
    std::string RegUsername, RegEmail, RegPassword;
    int RegFocus = 0;
};

struct Point {
    int X = 0, Y = 0;
};

// Rectangles as minimum and maximum corners, normalised.
struct OnlineLayout {
    platform::Rect Header;
    std::array<platform::Rect, kOnlineTabs> TabRects{};
    platform::Rect Panel;
    Point MsgPos;
    int MsgMaxW = 0;
    int ContentPad = 0;
    platform::Rect LoginRectLogin, LoginRectPassword, LoginBtnRect;
    platform::Rect RegRectUser, RegRectEmail, RegRectPassword, RegBtnRect;
};

const char* OnlineTabLabel(int tab);

OnlineLayout calcLayout(int W, int H);

// Draws the page for the screen's size and returns the layout it used.
OnlineLayout DrawOnline(platform::Image& screen, const OnlineView& view);

}  // namespace qv::ui

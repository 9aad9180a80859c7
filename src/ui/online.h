#pragma once
// The online panel's page: a header, five tabs and a content panel with a
// login form, a registration form, the signed-in account or a "coming soon"
// line.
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
    bool Busy = false;  // a sign-in, registration or sign-out is on its way
    // The account as the server last described it.
    bool SignedIn = false;
    std::string AccountName, AccountJoined;
    long long AccountPlays = -1;  // -1: not known yet
};

// The form a tab shows: the Account tab of a player not signed in shows
// the login form.
enum class OnlineForm { None, Login, Register, Account };
OnlineForm FormOf(const OnlineView& v);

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
    platform::Rect AccountBtnRect;  // "Sign Out"
};

const char* OnlineTabLabel(int tab);

OnlineLayout calcLayout(int W, int H);

// Draws the page for the screen's size and returns the layout it used.
OnlineLayout DrawOnline(platform::Image& screen, const OnlineView& view);

}  // namespace qv::ui

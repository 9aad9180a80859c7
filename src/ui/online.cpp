/*
 * Draws the online page: a full-screen backdrop, the header, the tab strip and the content panel,
 * then the message line and the form or list the current tab calls for. calcLayout fixes the form
 * rectangles in pixels from the top left; only the header, the panel and the message width follow
 * the screen size. DrawOnline builds that layout, passes it to the list drawing, which adds the
 * clickable list parts while drawing, and returns it so input handling can hit-test against
 * exactly what was drawn. FormOf picks both the content and where the message goes.
 */
#include "ui/online.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "ui/online_parts.h"
#include "ui/widgets.h"

namespace qv::ui {

using platform::Color;
using platform::Rect;

// Orders each pair of coordinates, so corners may be given either way round; norm(10, 50, 0, 20)
// gives min (0, 20) and max (10, 50).
Rect norm(int x0, int y0, int x1, int y1) {
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Stretches the shared button nine-slice over r, with corner as the corner size in pixels.
void box(platform::Image& s, const Rect& r, float corner, Color tint) {
    DrawNineSliceBox(s, float(r.minX), float(r.minY), float(r.Dx()), float(r.Dy()), corner, tint, assets::ButtonSlices);
}

// The label sits 8 px above the box's top edge, outside it.
void drawField(platform::Image& s, const Rect& r, const char* label, const std::string& text, bool focused, bool masked) {
    DrawTextWithOutline(s, label, *assets::Gameplay14, float(r.minX), float(r.minY - 8), {200, 200, 240, 255},
                        {0, 0, 0, 120}, 1);
    box(s, r, 16, focused ? Color{92, 41, 164, 240} : Color{56, 20, 96, 230});
    std::string shown;
    if (masked) {
        // One dot per byte, so a multi-byte UTF-8 character shows as several dots.
        for (std::size_t i = 0; i < text.size(); ++i) shown += "\u2022";
    } else {
        shown = text;
    }
    // The baseline is 6 px below the box's vertical middle.
    DrawTextWithOutline(s, shown, *assets::Regular18, float(r.minX + 14), float(r.minY + r.Dy() / 2 + 6), kWhite,
                        {0, 0, 0, 120}, 1);
}

void drawButton(platform::Image& s, const Rect& r, const char* label, bool busy) {
    // Busy only darkens the box; the label is still drawn.
    box(s, r, 16, busy ? Color{80, 40, 120, 255} : Color{129, 41, 214, 255});
    DrawTextWithOutline(s, label, *assets::Gameplay18, float(r.minX + 16), float(r.minY + r.Dy() / 2 + 8), kWhite,
                        {0, 0, 0, 160}, 2);
}

namespace {

void drawHeader(platform::Image& s, const OnlineLayout& l) {
    box(s, l.Header, 16, {28, 10, 46, 240});
    auto& face = *assets::Gameplay32;
    const auto& m = face.Metrics();
    const int faceH = m.ascent + m.descent;
    // Centres the face's full height (ascent plus descent) in the header; with ascent 26 and
    // descent 6 in the 64 px header, base = 36 + 16 + 26 = 78.
    const float base = float(l.Header.minY + (l.Header.Dy() - faceH) / 2 + m.ascent);
    DrawTextWithOutline(s, "Online", face, float(l.Header.minX + 24), base, kWhite, {0, 0, 0, 160}, 2);
}

void drawTabs(platform::Image& s, const OnlineLayout& l, int shown) {
    for (int i = 0; i < kOnlineTabs; ++i) {
        const Rect& r = l.TabRects[std::size_t(i)];
        box(s, r, 12, i == shown ? Color{120, 60, 200, 220} : Color{60, 20, 96, 200});
        DrawTextWithOutline(s, OnlineTabLabel(i), *assets::Regular18, float(r.minX + 16), float(r.minY + r.Dy() / 2 + 6),
                            kWhite, {0, 0, 0, 120}, 1);
    }
}

void drawPanel(platform::Image& s, const OnlineLayout& l) { box(s, l.Panel, 24, {34, 14, 58, 220}); }

}  // namespace

OnlineForm FormOf(const OnlineView& v) {
    switch (v.Tab) {
        case TabLogin: return OnlineForm::Login;
        case TabRegister: return OnlineForm::Register;
        // The Account tab of a player not signed in falls back to the login form; Downloads,
        // Leaderboards and any other value give None.
        case TabAccount: return v.SignedIn ? OnlineForm::Account : OnlineForm::Login;
        default: return OnlineForm::None;
    }
}

const char* OnlineTabLabel(int tab) {
    static const char* const kLabels[] = {"Login", "Register", "Downloads", "Leaderboards", "Account"};
    // An out-of-range tab gets an empty label instead of reading past the array; the label order
    // must match the OnlineTab values.
    return tab >= 0 && tab < kOnlineTabs ? kLabels[tab] : "";
}

OnlineLayout calcLayout(int W, int H) {
    OnlineLayout l;
    l.Header = norm(36, 36, W - 36, 100);
    // Tabs are 140 px wide on a 152 px pitch, so tab 2 spans x 344 to 484.
    for (int i = 0; i < kOnlineTabs; ++i) l.TabRects[std::size_t(i)] = norm(40 + 152 * i, 100, 180 + 152 * i, 140);
    l.Panel = norm(36, 152, W - 36, H - 36);
    l.MsgPos = {60, 192};
    l.MsgMaxW = W - 120;
    l.ContentPad = 24;
    l.LoginRectLogin = norm(60, 188, 580, 240);
    l.LoginRectPassword = norm(60, 256, 580, 308);
    l.LoginBtnRect = norm(60, 324, 280, 372);
    l.RegRectUser = norm(60, 188, 580, 240);
    l.RegRectEmail = norm(60, 256, 580, 308);
    l.RegRectPassword = norm(60, 324, 580, 376);
    l.RegBtnRect = norm(60, 392, 280, 440);
    // Shares the login button's rectangle, so both forms put their button in the same place.
    l.AccountBtnRect = norm(60, 324, 280, 372);
    return l;
}

OnlineLayout DrawOnline(platform::Image& s, const OnlineView& v) {
    // The lists' parts come from this frame's drawing.
    const int W = s.Width(), H = s.Height();
    // Covers the whole screen, so nothing from the previous frame shows through.
    DrawNineSliceBox(s, 0, 0, float(W), float(H), 32, {18, 10, 28, 255}, assets::ButtonSlices);
    OnlineLayout l = calcLayout(W, H);
    drawHeader(s, l);
    drawTabs(s, l, v.Tab);
    drawPanel(s, l);
    // On a form the message goes under its button, clear of the fields.
    const OnlineForm form = FormOf(v);
    if (!v.Msg.empty()) {
        int y = l.MsgPos.Y;
        // With a form the message goes 40 px below its button (y 412 for login and account, 480
        // for registration); with the lists it goes 16 px above the panel's bottom.
        if (form == OnlineForm::Login || form == OnlineForm::Account) y = l.LoginBtnRect.maxY + 40;
        if (form == OnlineForm::Register) y = l.RegBtnRect.maxY + 40;
        if (form == OnlineForm::None) y = l.Panel.maxY - 16;  // under the lists
        DrawTextWithOutline(s, v.Msg, *assets::Gameplay18, float(l.MsgPos.X), float(y), kWhite, {0, 0, 0, 120}, 1);
    }
    switch (form) {
        case OnlineForm::Login:
            // The focus index chooses which field is highlighted: 0 the first field, 1 the
            // password.
            drawField(s, l.LoginRectLogin, "Username or Email", v.LoginLogin, v.LoginFocus == 0, false);
            drawField(s, l.LoginRectPassword, "Password", v.LoginPassword, v.LoginFocus == 1, true);
            drawButton(s, l.LoginBtnRect, v.Busy ? "Signing in\u2026" : "Sign In", v.Busy);
            break;
        case OnlineForm::Register:
            drawField(s, l.RegRectUser, "Username", v.RegUsername, v.RegFocus == 0, false);
            drawField(s, l.RegRectEmail, "Email", v.RegEmail, v.RegFocus == 1, false);
            drawField(s, l.RegRectPassword, "Password", v.RegPassword, v.RegFocus == 2, true);
            drawButton(s, l.RegBtnRect, v.Busy ? "Creating\u2026" : "Create Account", v.Busy);
            break;
        case OnlineForm::Account: {
            const float x = float(l.Panel.minX + l.ContentPad);
            float y = float(l.Panel.minY + l.ContentPad + 24);
            // Each call draws a label and its value 120 px to the right, then moves down 36 px.
            auto line = [&](const std::string& label, const std::string& value) {
                DrawTextWithOutline(s, label, *assets::Gameplay14, x, y, {200, 200, 240, 255}, {0, 0, 0, 120}, 1);
                DrawTextWithOutline(s, value, *assets::Regular18, x + 120, y, kWhite, {0, 0, 0, 120}, 1);
                y += 36;
            };
            line("Name", v.AccountName);
            // Keeps the first ten bytes; an empty value or a negative play count shows an ellipsis
            // until the server has answered.
            line("Joined", v.AccountJoined.empty() ? "\u2026" : v.AccountJoined.substr(0, 10));
            line("Plays", v.AccountPlays < 0 ? "\u2026" : std::to_string(v.AccountPlays));
            drawButton(s, l.AccountBtnRect, v.Busy ? "Signing out\u2026" : "Sign Out", v.Busy);
            // At y 468, below the message line at 412.
            DrawAccountBest(s, v, l, l.AccountBtnRect.maxY + 96);  // under the message line
            break;
        }
        case OnlineForm::None:
            // Any tab other than Downloads that has no form gets the leaderboards.
            if (v.Tab == TabDownloads) DrawSetList(s, v, l);
            else DrawLeaderboards(s, v, l);
            break;
    }
    // Includes the list rectangles the list drawing recorded during this call.
    return l;
}

}  // namespace qv::ui

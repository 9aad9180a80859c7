#include "game/screens/online/online_screen.h"

#include <array>

#include "platform/font.h"

namespace qv::game {

namespace {

using platform::Key;
using platform::MouseButton;
using ui::OnlineForm;

// One field of a form: its text, its limit and how it counts.
struct Field {
    std::string* text;
    std::size_t limit;
    bool countChars;  // the limit counts characters, not bytes
    const platform::Rect* rect;
};

std::size_t charCount(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        platform::NextCodePoint(s, i);
        ++n;
    }
    return n;
}

void typeInto(const Field& f, std::string_view typed) { game::typeInto(*f.text, f.limit, f.countChars, typed); }

struct Form {
    std::array<Field, 3> fields;
    int count = 0;
    int* focus = nullptr;
    const platform::Rect* button = nullptr;
};

Form formOf(ui::OnlineView& v, const ui::OnlineLayout& l, OnlineForm which) {
    Form f;
    if (which == OnlineForm::Login) {
        f.fields[0] = {&v.LoginLogin, kMaxEmailBytes, false, &l.LoginRectLogin};
        f.fields[1] = {&v.LoginPassword, kMaxPasswordBytes, false, &l.LoginRectPassword};
        f.count = 2;
        f.focus = &v.LoginFocus;
        f.button = &l.LoginBtnRect;
    } else if (which == OnlineForm::Register) {
        f.fields[0] = {&v.RegUsername, kMaxNameChars, true, &l.RegRectUser};
        f.fields[1] = {&v.RegEmail, kMaxEmailBytes, false, &l.RegRectEmail};
        f.fields[2] = {&v.RegPassword, kMaxPasswordBytes, false, &l.RegRectPassword};
        f.count = 3;
        f.focus = &v.RegFocus;
        f.button = &l.RegBtnRect;
    }
    return f;
}

void send(ui::OnlineView& v, OnlineForm which, OnlineAccounts& acc) {
    if (acc.Busy()) return;  // the button shows the request on its way
    if (which == OnlineForm::Login) {
        if (v.LoginLogin.empty() || v.LoginPassword.empty()) {
            v.Msg = "Type your name (or e-mail) and your password.";
            return;
        }
        acc.SignIn(v.LoginLogin, v.LoginPassword);
    } else {
        if (v.RegUsername.empty() || v.RegEmail.empty() || v.RegPassword.empty()) {
            v.Msg = "Fill in all three fields.";
            return;
        }
        acc.Register(v.RegUsername, v.RegEmail, v.RegPassword);
    }
    v.Msg.clear();
}

// A form's keys and clicks. True when it took the tick's input.
void updateForm(ui::OnlineView& v, const ui::OnlineLayout& l, OnlineForm which, const platform::Input& in,
                OnlineAccounts& acc) {
    Form f = formOf(v, l, which);
    int& focus = *f.focus;
    if (focus < 0 || focus >= f.count) focus = 0;
    // What was typed goes to the field that had the focus as the tick
    // began: a fast typist's last letter and the Tab after it can arrive
    // in one tick, in that order.
    const Field& field = f.fields[std::size_t(focus)];
    if (in.IsKeyHeld(Key::Control) && in.IsKeyJustPressed(Key::V)) {
        // The first line of the clipboard.
        std::string pasted = acc.Paste();
        if (auto nl = pasted.find_first_of("\r\n"); nl != std::string::npos) pasted.resize(nl);
        typeInto(field, pasted);
    } else if (!in.IsKeyHeld(Key::Control)) {
        typeInto(field, in.text);
    }
    if (in.IsKeyJustPressed(Key::Backspace)) backspace(*field.text);
    for (int i = 0; i < f.count; ++i) {
        if (clicked(in, *f.fields[std::size_t(i)].rect)) focus = i;
    }
    if (clicked(in, *f.button) || in.IsKeyJustPressed(Key::Enter)) {
        send(v, which, acc);
        return;
    }
    if (in.IsKeyJustPressed(Key::Tab)) focus = (focus + (in.IsKeyHeld(Key::Shift) ? f.count - 1 : 1)) % f.count;
}

}  // namespace

void typeInto(std::string& text, std::size_t limit, bool countChars, std::string_view typed) {
    std::size_t chars = countChars ? charCount(text) : 0;
    for (std::size_t i = 0; i < typed.size();) {
        const std::size_t start = i;
        const char32_t cp = platform::NextCodePoint(typed, i);
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) continue;
        const std::size_t len = i - start;
        if (countChars ? chars + 1 > limit : text.size() + len > limit) break;
        text.append(typed, start, len);
        ++chars;
    }
}

// Removes the last character (all of its bytes).
void backspace(std::string& s) {
    std::size_t i = s.size();
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
    }
    s.resize(i);
}

bool clicked(const platform::Input& in, const platform::Rect& r) {
    return in.IsMouseJustPressed(MouseButton::Left) && in.mouseX >= r.minX && in.mouseX < r.maxX &&
           in.mouseY >= r.minY && in.mouseY < r.maxY;
}

void updateOnline(OnlineScreenState& st, Navigator& nav, const platform::Input& in, OnlineAccounts& accounts,
                  OnlineLists& lists) {
    if (in.IsKeyJustPressed(Key::Escape)) {
        nav.SwitchTo(StateMainMenu);
        return;
    }
    ui::OnlineView& v = st.Online;
    if (st.OnlineLayout) {
        std::array<ClickRegion, ui::kOnlineTabs> tabs;
        for (int i = 0; i < ui::kOnlineTabs; ++i) tabs[std::size_t(i)] = {st.OnlineLayout->TabRects[std::size_t(i)], i};
        if (auto [hit, ok] = CheckMouseClickInRegions(in, tabs); ok) {
            v.Tab = ui::OnlineTab(hit);
            return;
        }
    }
    const OnlineForm form = ui::FormOf(v);
    // The search field of the Downloads tab takes typing too.
    const bool typing = form == OnlineForm::Login || form == OnlineForm::Register || v.Tab == ui::TabDownloads;
    // Digits switch tabs where no field takes them. Several in one tick:
    // the highest wins.
    if (!typing) {
        for (int i = ui::kOnlineTabs - 1; i >= 0; --i) {
            if (in.IsKeyJustPressed(Key(int(Key::Digit1) + i))) {
                v.Tab = ui::OnlineTab(i);
                return;
            }
        }
    }
    // The forms need the layout of a drawn frame.
    if (!st.OnlineLayout) return;
    if (form == OnlineForm::Login || form == OnlineForm::Register) {
        updateForm(v, *st.OnlineLayout, form, in, accounts);
    } else if (form == OnlineForm::Account) {
        if ((clicked(in, st.OnlineLayout->AccountBtnRect) || in.IsKeyJustPressed(Key::Enter)) && !accounts.Busy()) {
            v.Msg.clear();
            accounts.SignOut();
            return;
        }
        updateAccountBest(v, *st.OnlineLayout, in, lists);
    } else if (v.Tab == ui::TabDownloads) {
        updateSetList(v, *st.OnlineLayout, in, accounts, lists);
    } else if (v.Tab == ui::TabLeaderboards) {
        updateLeaderboards(v, *st.OnlineLayout, in, lists);
    }
}

void drawOnline(platform::Image& screen, OnlineScreenState& st) { st.OnlineLayout = ui::DrawOnline(screen, st.Online); }

}  // namespace qv::game

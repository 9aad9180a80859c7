#pragma once
// The online panel: five tabs switched by click or by the digit keys 1 to 5
// (while no field takes the typing), Escape back to the main menu. The login
// and registration forms take typing, pasting and Tab between fields; Enter
// or the button sends. Signed in, the Account tab shows the account and
// "Sign Out".
#include <optional>
#include <string>

#include "game/screens/screen.h"
#include "platform/input.h"
#include "ui/online.h"

namespace qv::game {

struct OnlineScreenState {
    ui::OnlineView Online;  // keeps its tab between visits
    // The layout of the last drawn frame, for the clicks; none before the first.
    std::optional<ui::OnlineLayout> OnlineLayout;
};

// What the page asks of the game server's client. The requests run in the
// background; the binder brings their outcome into the page.
class OnlineAccounts {
public:
    virtual ~OnlineAccounts() = default;
    virtual bool Busy() const = 0;
    virtual void SignIn(const std::string& login, const std::string& password) = 0;
    virtual void Register(const std::string& username, const std::string& email, const std::string& password) = 0;
    virtual void SignOut() = 0;
    // The clipboard's text (Control+V).
    virtual std::string Paste() = 0;
};

// What a field takes: a name up to 32 characters, an e-mail address up to
// 254 bytes and a password up to 256 bytes (the server's rules); no control
// characters.
inline constexpr std::size_t kMaxNameChars = 32, kMaxEmailBytes = 254, kMaxPasswordBytes = 256;

void updateOnline(OnlineScreenState& st, Navigator& nav, const platform::Input& in, OnlineAccounts& accounts);
void drawOnline(platform::Image& screen, OnlineScreenState& st);

}  // namespace qv::game

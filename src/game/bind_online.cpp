// Binds the online panel to the Game: the game server's client signs in and
// out for it, and what comes back (the outcome, the account) is brought
// into the page before each of its ticks.
#include "assets/fonts.h"
#include "game/game_parts.h"
#include "game/screen_table.h"
#include "platform/system.h"

namespace qv::game {

namespace {

class GameOnlineAccounts final : public OnlineAccounts {
public:
    explicit GameOnlineAccounts(OnlineService& online) : online_(online) {}
    bool Busy() const override { return online_.AccountBusy(); }
    void SignIn(const std::string& login, const std::string& password) override { online_.SignIn(login, password); }
    void Register(const std::string& username, const std::string& email, const std::string& password) override {
        online_.Register(username, email, password);
    }
    void SignOut() override { online_.SignOut(); }
    std::string Paste() override { return platform::ClipboardText(); }

private:
    OnlineService& online_;
};

// The service's news, into the page.
void takeNews(OnlineScreenState& st, OnlineService& online) {
    ui::OnlineView& v = st.Online;
    if (auto out = online.TakeAccountOutcome()) {
        v.Msg = out->message;
        if (out->ok && out->op != AccountOp::SignOut) {
            // Signed in: the passwords are forgotten and the account shows.
            v.LoginPassword.clear();
            v.RegPassword.clear();
            v.Tab = ui::TabAccount;
        } else if (out->op == AccountOp::SignOut) {
            v.Tab = ui::TabLogin;
        }
    }
    v.Busy = online.AccountBusy();
    const auto& login = online.SignedIn();
    v.SignedIn = login.has_value();
    v.AccountName = login ? login->Username : std::string();
    const auto& account = online.Account();
    v.AccountJoined = account ? account->Joined : std::string();
    v.AccountPlays = account ? account->Plays : -1;
}

}  // namespace

void bindOnlineUpdate(Game& g, TimePoint) {
    OnlineService& online = Parts(g).online;
    takeNews(Parts(g).onlinePanel, online);
    GameOnlineAccounts accounts(online);
    updateOnline(Parts(g).onlinePanel, g, g.In(), accounts);
}

void bindOnlineDraw(Game& g, platform::Image& screen) {
    if (!assets::Regular18) return;  // fonts not loaded (tests without assets)
    drawOnline(screen, Parts(g).onlinePanel);
}

void Game::UpdateOnline() { bindOnlineUpdate(*this, Now()); }

}  // namespace qv::game

#pragma once
// The online panel: five tabs switched by click or by the digit keys 1 to 5
// (while no field takes the typing), Escape back to the main menu. The login
// and registration forms take typing, pasting and Tab between fields; Enter
// or the button sends. Signed in, the Account tab shows the account and
// "Sign Out".
#include <optional>
#include <string>
#include <unordered_set>

#include "game/screens/screen.h"
#include "platform/input.h"
#include "ui/online.h"

namespace qv::game {

struct OnlineScreenState {
    ui::OnlineView Online;  // keeps its tab between visits
    // The layout of the last drawn frame, for the clicks; none before the first.
    std::optional<ui::OnlineLayout> OnlineLayout;
    // The tab whose lists were last asked for (-1: none since the page opened).
    int seenTab = -1;
    // The library's difficulty hashes (what "Installed" and "Watch" go by),
    // made again when the library list changes.
    std::unordered_set<std::string> libraryMD5s;
    const void* libraryKey = nullptr;
    std::size_t librarySize = 0;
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

// What the lists of the Downloads and Leaderboards tabs ask for; the binder
// fills the page's rows from the answers.
class OnlineLists {
public:
    virtual ~OnlineLists() = default;
    // The sets matching query, one page (from 1).
    virtual void Search(const std::string& query, int page) = 0;
    // Download (or try again) the set of the Downloads tab's row.
    virtual void Download(int row) = 0;
    virtual void RankingsPage(int page) = 0;
    // A play of the latest plays (or of the account's best, when best) was
    // clicked: watch it, or download its set.
    virtual void OpenPlay(bool best, int row) = 0;
};

// The longest search (bytes).
inline constexpr std::size_t kMaxSearchBytes = 200;

// What a field takes: a name up to 32 characters, an e-mail address up to
// 254 bytes and a password up to 256 bytes (the server's rules); no control
// characters.
inline constexpr std::size_t kMaxNameChars = 32, kMaxEmailBytes = 254, kMaxPasswordBytes = 256;

void updateOnline(OnlineScreenState& st, Navigator& nav, const platform::Input& in, OnlineAccounts& accounts,
                  OnlineLists& lists);
// The Downloads and Leaderboards tabs' input, and clicks on the account's
// best scores (online_lists.cpp).
void updateSetList(ui::OnlineView& v, const ui::OnlineLayout& l, const platform::Input& in, OnlineAccounts& acc,
                   OnlineLists& lists);
void updateLeaderboards(ui::OnlineView& v, const ui::OnlineLayout& l, const platform::Input& in, OnlineLists& lists);
void updateAccountBest(ui::OnlineView& v, const ui::OnlineLayout& l, const platform::Input& in, OnlineLists& lists);
// Text input shared by the fields: typed characters (no control characters)
// within a limit of bytes, or of characters when countChars.
void typeInto(std::string& text, std::size_t limit, bool countChars, std::string_view typed);
void backspace(std::string& s);
bool clicked(const platform::Input& in, const platform::Rect& r);
void drawOnline(platform::Image& screen, OnlineScreenState& st);

}  // namespace qv::game

#pragma once
// The online panel's page: a header, five tabs and a content panel with a
// login form, a registration form, the signed-in account or a "coming soon"
// line.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image.h"

namespace qv::ui {

enum OnlineTab : int { TabLogin = 0, TabRegister = 1, TabDownloads = 2, TabLeaderboards = 3, TabAccount = 4 };
inline constexpr int kOnlineTabs = 5;

// A set on the Downloads tab, as the page shows it.
enum class SetRowState { Available, Queued, Downloading, Importing, Installed, Failed };
struct SetRow {
    std::int64_t ID = 0;
    std::string Title;  // "Artist - Title"
    std::string Sub;    // "by Creator · 4 difficulties · 12.3 MB"
    SetRowState State = SetRowState::Available;
    float Progress = -1;  // Downloading: 0..1, or -1 while the size is not known
    std::string Error;    // Failed: why
    const platform::Image* Preview = nullptr;
};

// A player of the rankings.
struct RankRow {
    std::int64_t Rank = 0;
    std::string Name;
    std::string Total;  // with thousands separators
    std::int64_t Maps = 0;
};

// A verified play: the latest plays, the account's best.
struct PlayRow {
    std::string Line;  // "alice · Artist - Title [Hard]"
    std::string Sub;   // "912,345 · 98.52% · 2026-12-17"
    bool InLibrary = false;  // a click watches it
    bool CanDownload = false;  // not in the library, its set is on the server
};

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
    std::vector<PlayRow> AccountBest;
    int AccountBestScroll = 0;

    // Downloads: the search field, one page of sets, the first row shown.
    std::string SetsSearch;
    int SetsPage = 1, SetsPages = 0;
    long long SetsTotal = 0;
    std::string SetsNote;  // "Searching…", "No sets found.", why the list failed
    std::vector<SetRow> Sets;
    int SetsScroll = 0;

    // Leaderboards: a page of the rankings and the latest plays.
    int RanksPage = 1, RanksPages = 0;
    std::string RanksNote, RecentNote;
    std::vector<RankRow> Ranks;
    std::vector<PlayRow> Recent;
    int RanksScroll = 0, RecentScroll = 0;  // the first row shown of each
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
    // The lists, as the last frame drew them: each clickable row or button
    // with the index of its row.
    platform::Rect SearchRect, PrevRect, NextRect;
    int SetRowsShown = 0;  // rows of sets that fit
    std::vector<std::pair<platform::Rect, int>> SetButtons, RecentRows, BestRows;
};

const char* OnlineTabLabel(int tab);

OnlineLayout calcLayout(int W, int H);

// The lists' parts of the layout (the rows themselves are placed as drawn).
inline constexpr int kSetRowH = 64, kSetRowGap = 8, kPlayRowH = 44;
int SetRowsTop();

// Draws the Downloads, Leaderboards and the account's best scores.
void DrawSetList(platform::Image& s, const OnlineView& v, OnlineLayout& l);
void DrawLeaderboards(platform::Image& s, const OnlineView& v, OnlineLayout& l);
void DrawAccountBest(platform::Image& s, const OnlineView& v, OnlineLayout& l, int top);

// Draws the page for the screen's size and returns the layout it used.
OnlineLayout DrawOnline(platform::Image& screen, const OnlineView& view);

}  // namespace qv::ui

// Binds the online panel to the Game: the game server's client signs in and
// out for it, and what comes back (the outcome, the account) is brought
// into the page before each of its ticks.
#include <fmt/format.h>

#include "assets/fonts.h"
#include "game/game_parts.h"
#include "game/screens/common/text_fit.h"
#include "game/screen_table.h"
#include "platform/system.h"

namespace qv::game {

namespace {

// Adapts OnlineService to the page's account interface for one tick. It only forwards calls, and
// Paste reads the system clipboard.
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
    // A successful sign-in or registration clears both password fields and moves to the account
    // tab. A failed one keeps the form as typed. A sign-out, failed or not, returns to the login
    // tab.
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
    // A count of -1 plays stands for an account not loaded.
    v.AccountPlays = account ? account->Plays : -1;
}

// The library's difficulties by hash, made again when the library changes.
const std::unordered_set<std::string>& libraryHashes(OnlineScreenState& st, const InfoList& all) {
    // The cache key is the address of the first entry plus the count, so the set is rebuilt when
    // the list is reallocated or resized. An empty library uses a null key.
    const void* key = all.empty() ? nullptr : &all.front();
    if (st.libraryKey != key || st.librarySize != all.size()) {
        st.libraryMD5s.clear();
        for (const auto& b : all) {
            // Entries with no hash are left out, so they never count as installed.
            if (!b.MD5.empty()) st.libraryMD5s.insert(b.MD5);
        }
        st.libraryKey = key;
        st.librarySize = all.size();
    }
    return st.libraryMD5s;
}

std::string sizeText(std::int64_t bytes) {
    // Sizes from one million bytes up show in megabytes with one decimal, so 2,345,678 gives 2.3
    // MB. Smaller ones round up to whole kilobytes: 1,500 gives 2 KB and 0 gives 0 KB.
    if (bytes >= 1'000'000) return fmt::format("{:.1f} MB", double(bytes) / 1e6);
    return fmt::format("{} KB", (bytes + 999) / 1000);
}

// What the page says of a list that did not come.
template <class T>
std::string listNote(const services::Listing<T>& list, bool empty, const char* none) {
    // The list's error text is shown only while net::Online() holds; otherwise the page blames the
    // connection.
    if (!list.error.empty()) return net::Online() ? list.error : "The server cannot be reached.";
    if (list.loading && !list.value) return "Loading\u2026";
    return empty ? none : "";
}

std::vector<ui::PlayRow> playRows(const std::vector<net::RemotePlay>& plays, const std::unordered_set<std::string>& have) {
    std::vector<ui::PlayRow> rows;
    rows.reserve(plays.size());
    for (const auto& p : plays) {
        ui::PlayRow r;
        // Without a title, the map is named by the first eight characters of its hash.
        const std::string map = p.Title.empty() ? p.BeatmapMD5.substr(0, 8) : fmt::format("{} - {}", p.Artist, p.Title);
        r.Line = fmt::format("{} \u00b7 {}{}", p.Username, map, p.Version.empty() ? "" : " [" + p.Version + "]");
        r.Sub = fmt::format("{} \u00b7 {:.2f}% \u00b7 {}x \u00b7 {}", fmtComma(p.Score), p.Accuracy, p.Combo,
                            p.Date.substr(0, 10));
        // A play can be watched here only when it has a replay and its difficulty is in the
        // library. Otherwise, a known set id lets it be downloaded.
        r.InLibrary = p.ReplayID > 0 && have.contains(p.BeatmapMD5);
        r.CanDownload = !have.contains(p.BeatmapMD5) && p.SetID > 0;
        rows.push_back(std::move(r));
    }
    return rows;
}

ui::SetRow setRow(const net::RemoteSet& set, const services::SetDownloads& downloads,
                  const std::unordered_set<std::string>& have) {
    ui::SetRow r;
    r.ID = set.ID;
    r.Title = fmt::format("{} - {}", set.Artist, set.Title);
    const std::size_t n = set.Difficulties.size();
    r.Sub = fmt::format("by {} \u00b7 {} {} \u00b7 {}", set.Creator, n, n == 1 ? "difficulty" : "difficulties",
                        sizeText(set.Size));
    const bool installed = std::any_of(set.Difficulties.begin(), set.Difficulties.end(),
                                       [&](const net::SetDifficulty& d) { return have.contains(d.MD5); });
    using S = services::DownloadStage;
    const services::DownloadState* d = downloads.State(set.ID);
    // An installed difficulty or a finished download outranks any other stage. A set never queued
    // is Available, and any stage not named below counts as Failed.
    if (installed || (d && d->stage == S::Done)) {
        r.State = ui::SetRowState::Installed;
    } else if (!d) {
        r.State = ui::SetRowState::Available;
    } else if (d->stage == S::Queued) {
        r.State = ui::SetRowState::Queued;
    } else if (d->stage == S::Downloading) {
        r.State = ui::SetRowState::Downloading;
        // Progress is a fraction, so 250 of 1000 bytes gives 0.25; it is -1 when the total is not
        // known.
        r.Progress = d->total > 0 ? float(double(d->got) / double(d->total)) : -1.0f;
    } else if (d->stage == S::Importing) {
        r.State = ui::SetRowState::Importing;
    } else {
        r.State = ui::SetRowState::Failed;
        r.Error = d->error;
    }
    return r;
}

// The lists of the page's tabs, from what the catalogue and the downloads
// hold this tick.
void fillLists(OnlineScreenState& st, GameParts& p) {
    ui::OnlineView& v = st.Online;
    const auto& have = libraryHashes(st, p.lib.beatmapInfos);
    const auto& account = p.online.Account();
    // The account's best plays are rebuilt every tick; the other lists only for the tab in view.
    v.AccountBest = account ? playRows(account->Best, have) : std::vector<ui::PlayRow>{};
    if (v.Tab == ui::TabDownloads) {
        const auto& sets = p.catalog.Sets();
        v.Sets.clear();
        if (sets.value) {
            v.SetsPage = sets.value->Page;
            v.SetsPages = sets.value->Pages;
            v.SetsTotal = sets.value->Total;
            // Rows keep the order of the catalogue's sets, which lets Download index those sets by
            // row number.
            for (const auto& set : sets.value->Sets) {
                v.Sets.push_back(setRow(set, p.downloads, have));
                if (set.Preview) {
                    // A preview is asked for on each tick the set is listed, and whatever the
                    // catalogue holds for it is attached.
                    p.catalog.RequestPreview(set.ID);
                    v.Sets.back().Preview = p.catalog.Preview(set.ID);
                }
            }
        }
        v.SetsNote = listNote(sets, v.Sets.empty(), "No sets found.");
        // listNote gives nothing while a loaded page is being replaced, so a running search still
        // shows a note.
        if (v.SetsNote.empty() && sets.loading) v.SetsNote = "Searching\u2026";
    } else if (v.Tab == ui::TabLeaderboards) {
        const auto& ranks = p.catalog.Rankings();
        v.Ranks.clear();
        if (ranks.value) {
            v.RanksPage = ranks.value->Page;
            v.RanksPages = ranks.value->Pages;
            for (const auto& r : ranks.value->Players)
                v.Ranks.push_back({r.Rank, r.Username, fmtComma(r.TotalScore), r.Maps});
        }
        v.RanksNote = listNote(ranks, v.Ranks.empty(), "");
        const auto& recent = p.catalog.RecentPlays();
        v.Recent = recent.value ? playRows(*recent.value, have) : std::vector<ui::PlayRow>{};
        v.RecentNote = listNote(recent, v.Recent.empty(), "");
    }
}

class GameOnlineLists final : public OnlineLists {
public:
    explicit GameOnlineLists(Game& g) : g_(g), p_(Parts(g)) {}
    void Search(const std::string& query, int page) override { p_.catalog.SearchSets(query, page); }
    void Download(int row) override {
        const auto& sets = p_.catalog.Sets();
        // A row out of range, or a click before any page has come, does nothing.
        if (!sets.value || row < 0 || std::size_t(row) >= sets.value->Sets.size()) return;
        queue(sets.value->Sets[std::size_t(row)]);
    }
    void RankingsPage(int page) override { p_.catalog.RequestRankings(page); }
    void OpenPlay(bool best, int row) override {
        const std::vector<net::RemotePlay>* plays = nullptr;
        if (best && p_.online.Account()) plays = &p_.online.Account()->Best;
        if (!best && p_.catalog.RecentPlays().value) plays = &*p_.catalog.RecentPlays().value;
        if (!plays || row < 0 || std::size_t(row) >= plays->size()) return;
        const net::RemotePlay& play = (*plays)[std::size_t(row)];
        ui::OnlineView& v = p_.onlinePanel.Online;
        // libraryMD5s is the set fillLists rebuilt this tick; a play already in the library opens
        // its server replay at once.
        if (p_.onlinePanel.libraryMD5s.contains(play.BeatmapMD5)) {
            g_.watchServerReplay(play.ReplayID, play.BeatmapMD5, StateOnline);
            return;
        }
        if (play.SetID <= 0) return;
        // Not in the library: its set is fetched, and the play can be watched once it is in.
        net::RemoteSet set;
        // Only the id, artist and title are filled, which is all that queue reads.
        set.ID = play.SetID;
        set.Artist = play.Artist;
        set.Title = play.Title;
        queue(set);
        v.Msg = fmt::format("Downloading {} - {}: the play can be watched once it is in.", play.Artist, play.Title);
    }

private:
    void queue(const net::RemoteSet& set) {
        // The set is queued under a display name and the file name DownloadFileName derives from
        // its id, artist and title.
        p_.downloads.Queue(set.ID, fmt::format("{} - {}", set.Artist, set.Title),
                           services::DownloadFileName(set.ID, set.Artist, set.Title));
    }
    Game& g_;
    GameParts& p_;
};

// The lists a tab shows are asked for when the tab is opened.
void tabOpened(OnlineScreenState& st, GameParts& p) {
    ui::OnlineView& v = st.Online;
    // Sets are searched only the first time the tab opens, so coming back keeps the last search
    // and page. Leaderboards are fetched anew each time, from page 1 at least.
    if (v.Tab == ui::TabDownloads && p.catalog.Sets().asked == 0) p.catalog.SearchSets(v.SetsSearch, 1);
    if (v.Tab == ui::TabLeaderboards) {
        p.catalog.RequestRankings(std::max(v.RanksPage, 1));
        p.catalog.RequestRecentPlays();
    }
    // The account's plays and best scores as they are now.
    if (v.Tab == ui::TabAccount && p.online.SignedIn() && !p.online.AccountBusy()) p.online.LoadSignIn();
}

}  // namespace

// A signed-in player comes to the account; the forms wait for a sign-out.
void openOnlineScreen(Game& g) {
    ui::OnlineView& v = Parts(g).onlinePanel.Online;
    if (Parts(g).online.SignedIn() && (v.Tab == ui::TabLogin || v.Tab == ui::TabRegister)) v.Tab = ui::TabAccount;
    Parts(g).onlinePanel.seenTab = -1;  // the tab's lists are asked for again
}

void bindOnlineUpdate(Game& g, TimePoint) {
    GameParts& p = Parts(g);
    OnlineScreenState& st = p.onlinePanel;
    // News comes first so that a tab change it makes, such as a sign-in moving to the account, is
    // caught by the check below in the same tick.
    takeNews(st, p.online);
    if (st.Online.Tab != st.seenTab) {
        tabOpened(st, p);
        st.seenTab = st.Online.Tab;
    }
    // Lists are filled before updateOnline, so the rows it handles input on match what the
    // catalogue holds this tick.
    fillLists(st, p);
    // Both adapters live only for this call and hold references into the Game.
    GameOnlineAccounts accounts(p.online);
    GameOnlineLists lists(g);
    updateOnline(st, g, g.In(), accounts, lists);
}

void bindOnlineDraw(Game& g, platform::Image& screen) {
    if (!assets::Regular18) return;  // fonts not loaded (tests without assets)
    drawOnline(screen, Parts(g).onlinePanel);
}

// Runs the online page's update with the Game's own clock reading.
void Game::UpdateOnline() { bindOnlineUpdate(*this, Now()); }

}  // namespace qv::game

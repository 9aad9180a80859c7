/*
 * Tests the Online screen: the layout sizes computed for a screen, how the running game routes tab
 * clicks, digit keys and Escape, and the form logic of updateOnline driven directly with faked
 * account and list clients. Also covers the text and kind chosen for upload toasts and account
 * messages, and what a drawn frame's pixels show for each tab. The OnlineForms fixture keeps one
 * OnlineScreenState across ticks and hands it, with a fake Navigator and the two fakes, to
 * updateOnline on each input. The fakes record every request as strings, so tests check the exact
 * sequence of calls.
 */
#include <gtest/gtest.h>

#include "menu_fixture.h"
#include "game/game_parts.h"
#include "game/services/online.h"

namespace qv::game {
namespace {

using namespace test;

TEST(OnlineLayout, At1280x720) {
    auto l = ui::calcLayout(1280, 720);
    EXPECT_EQ(l.Header, (platform::Rect{36, 36, 1244, 100}));
    EXPECT_EQ(l.Panel, (platform::Rect{36, 152, 1244, 684}));
    EXPECT_EQ(l.TabRects[0].minX, 40);
    // The fifth tab ends at 788 = 40 + 4·152 + 140, so with the 152-pixel step the click tests
    // use, each tab is 140 wide.
    EXPECT_EQ(l.TabRects[4].maxX, 788);
    for (int i = 0; i < ui::kOnlineTabs; ++i) {
        EXPECT_EQ(l.TabRects[std::size_t(i)].minY, l.Header.maxY) << "tabs touch the header";
        EXPECT_EQ(l.TabRects[std::size_t(i)].maxY, 140);
    }
    EXPECT_EQ(l.MsgMaxW, 1160);
    EXPECT_EQ(l.RegBtnRect, (platform::Rect{60, 392, 280, 440}));
}

// At 50 wide the header's x span would run from 36 to 50−36 = 14, so it is stored swapped as
// 14..36. Likewise the panel's y span 152..100−36 = 64 becomes 64..152.
TEST(OnlineLayout, TinyScreensNormaliseTheirRectangles) {
    auto l = ui::calcLayout(50, 100);
    EXPECT_EQ(l.Header, (platform::Rect{14, 36, 36, 100}));
    EXPECT_EQ(l.Panel, (platform::Rect{14, 64, 36, 152}));
}

using OnlineScreen = MenuFixture;

TEST_F(OnlineScreen, DigitsClicksAndEscape) {
    Parts(g).state.gameState = StateOnline;
    click(120, 120);  // where Login's tab is drawn, but nothing is drawn yet
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabLogin);
    press(Key::Digit3);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabLogin) << "the login form's field takes the digits";

    // Drawing one frame builds the layout that later clicks are tested against.
    frame();
    // y = 100 equals the header's maxY and the tabs' minY, so a point on the top edge still
    // selects the tab.
    click(40 + 152 + 10, 100);  // Register's tab, on its top edge
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabRegister);
    EXPECT_EQ(Parts(g).onlinePanel.Online.RegFocus, 0) << "Username shows as focused";
    click(40 + 152 * 2 + 10, 120);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabDownloads);
    press(Key::Digit4);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabDownloads) << "the search field takes the digits";
    click(40 + 152 * 3 + 10, 120);
    press(Key::Digit4);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabLeaderboards) << "no field here: digits switch tabs";

    // The pointer stays where the last click was, so only the keys differ in this tick.
    Input both = mouseAt(lastX, lastY);
    for (Key k : {Key::Digit5, Key::Digit3}) both.pressed.set(std::size_t(k));
    tick(both);
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabAccount) << "the highest digit wins";

    press(Key::Escape);
    // Escape switches straight to the main menu, with no fade left running.
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu);
    EXPECT_FALSE(Parts(g).state.postFadeActive);

    // The tab is kept for the next visit.
    Parts(g).state.gameState = StateOnline;
    tick();
    EXPECT_EQ(Parts(g).onlinePanel.Online.Tab, ui::TabAccount);
}

// The page's forms on their own, with the client faked.
struct FakeAccounts final : OnlineAccounts {
    // Returned by Busy(); while true, the forms must not send.
    bool busy = false;
    // One entry per request: the operation's name followed by its arguments.
    std::vector<std::vector<std::string>> calls;
    // What Paste() hands back for Ctrl+V.
    std::string clipboard;
    bool Busy() const override { return busy; }
    void SignIn(const std::string& l, const std::string& p) override { calls.push_back({"signin", l, p}); }
    void Register(const std::string& u, const std::string& e, const std::string& p) override {
        calls.push_back({"register", u, e, p});
    }
    void SignOut() override { calls.push_back({"signout"}); }
    std::string Paste() override { return clipboard; }
};

struct FakeLists final : OnlineLists {
    // Each request is flattened to one string such as "search camel 1".
    std::vector<std::string> calls;
    void Search(const std::string& q, int page) override { calls.push_back("search " + q + " " + std::to_string(page)); }
    void Download(int row) override { calls.push_back("download " + std::to_string(row)); }
    void RankingsPage(int page) override { calls.push_back("rankings " + std::to_string(page)); }
    void OpenPlay(bool best, int row) override {
        calls.push_back(std::string(best ? "best " : "recent ") + std::to_string(row));
    }
};

struct OnlineForms : ::testing::Test {
    OnlineScreenState st;
    FakeAccounts acc;
    FakeLists lists;
    // Records the last SwitchTo target, reports no fade and always reports the Online state.
    struct : Navigator {
        void fadeToStateWithDwell(GameState, Duration) override {}
        GameState CurrentState() const override { return StateOnline; }
        void SwitchTo(GameState s) override { switched = s; }
        bool FadeActive() const override { return false; }
        GameState switched = StateOnline;
    } nav;
    // Nothing is drawn in these tests, so the layout is computed here to give clicks rectangles to
    // hit.
    OnlineForms() { st.OnlineLayout = ui::calcLayout(1280, 720); }
    void tick(const Input& in) { updateOnline(st, nav, in, acc, lists); }
    void type(std::string text) {
        Input in;
        in.text = std::move(text);
        tick(in);
    }
    // The key is both pressed and held; modifiers are only held, as a real Shift or Control would
    // be.
    void key(Key k, bool shift = false, bool control = false) {
        Input in;
        in.pressed.set(std::size_t(k));
        in.held.set(std::size_t(k));
        if (shift) in.held.set(std::size_t(Key::Shift));
        if (control) in.held.set(std::size_t(Key::Control));
        tick(in);
    }
    void clickAt(const platform::Rect& r) {
        Input in;
        // Clicks land on the rectangle's centre, using integer division.
        in.mouseX = (r.minX + r.maxX) / 2, in.mouseY = (r.minY + r.maxY) / 2;
        in.mousePressed[0] = in.mouseHeld[0] = true;
        tick(in);
    }
    ui::OnlineView& v() { return st.Online; }
};

TEST_F(OnlineForms, TypingFocusAndPasteKeepToTheFieldsRules) {
    v().Tab = ui::TabRegister;
    // Both \x01 and the newline are dropped, leaving five letters.
    type("al\x01ice\n");  // control characters are not typed
    EXPECT_EQ(v().RegUsername, "alice");
    key(Key::Tab);
    EXPECT_EQ(v().RegFocus, 1);
    acc.clipboard = "alice@example.org\nsecond line";
    // Ctrl+V with focus on the email field.
    key(Key::V, false, true);
    EXPECT_EQ(v().RegEmail, "alice@example.org") << "the clipboard's first line";
    key(Key::Tab, true);
    EXPECT_EQ(v().RegFocus, 0) << "Shift+Tab goes back";
    {
        // A letter and the Tab after it in one tick: the letter stays in
        // the field it was typed in.
        Input in;
        in.text = "s";
        in.pressed.set(std::size_t(Key::Tab));
        tick(in);
        EXPECT_EQ(v().RegUsername, "alices");
        EXPECT_EQ(v().RegFocus, 1);
        EXPECT_EQ(v().RegEmail, "alice@example.org");
        // Brings focus back to the username so the next typing goes there.
        key(Key::Tab, true);
    }
    // A name counts characters: 32 of them, whatever their bytes.
    v().RegUsername.clear();
    // 30 ASCII letters plus three two-byte characters make 33 characters; the 32-character limit
    // keeps only two of them, 34 bytes.
    type(std::string(30, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(v().RegUsername, std::string(30, 'a') + "\xC3\xA9\xC3\xA9");
    key(Key::Backspace);
    EXPECT_EQ(v().RegUsername, std::string(30, 'a') + "\xC3\xA9") << "Backspace takes a whole character";
    // A password counts bytes: 256.
    clickAt(st.OnlineLayout->RegRectPassword);
    EXPECT_EQ(v().RegFocus, 2);
    // 300 bytes are cut to the byte limit.
    type(std::string(300, 'p'));
    EXPECT_EQ(v().RegPassword.size(), kMaxPasswordBytes);
    // Nothing typed, tabbed or clicked here submits the form.
    EXPECT_TRUE(acc.calls.empty());
}

TEST_F(OnlineForms, EnterOrTheButtonSendsOnce) {
    v().Tab = ui::TabLogin;
    // With empty fields Enter sends nothing and sets a message instead.
    key(Key::Enter);
    EXPECT_TRUE(acc.calls.empty()) << "nothing typed: nothing sent";
    EXPECT_FALSE(v().Msg.empty());
    type("alice");
    key(Key::Tab);
    type("correct horse");
    key(Key::Enter);
    ASSERT_EQ(acc.calls.size(), 1u);
    EXPECT_EQ(acc.calls[0], (std::vector<std::string>{"signin", "alice", "correct horse"}));
    // A successful send clears the message.
    EXPECT_TRUE(v().Msg.empty());
    // While it runs the button cannot be pressed again.
    acc.busy = true;
    // While Busy() is true, neither the button nor Enter sends.
    clickAt(st.OnlineLayout->LoginBtnRect);
    key(Key::Enter);
    EXPECT_EQ(acc.calls.size(), 1u);
    acc.busy = false;
    // The fields keep their text, so this second sign-in repeats the first request.
    clickAt(st.OnlineLayout->LoginBtnRect);
    EXPECT_EQ(acc.calls.size(), 2u);

    v().Tab = ui::TabRegister;
    type("bob");
    key(Key::Tab);
    type("bob@example.org");
    key(Key::Tab);
    type("hunter2hunter2");
    // Each register field is filled in focus order (0, 1, 2), then the button sends all three.
    clickAt(st.OnlineLayout->RegBtnRect);
    ASSERT_EQ(acc.calls.size(), 3u);
    EXPECT_EQ(acc.calls[2], (std::vector<std::string>{"register", "bob", "bob@example.org", "hunter2hunter2"}));
}

TEST_F(OnlineForms, TheAccountTabSignsOutOrShowsTheLoginForm) {
    v().Tab = ui::TabAccount;
    EXPECT_EQ(ui::FormOf(v()), ui::OnlineForm::Login) << "signed out";
    // On this tab the login field takes the digit, so the tab does not switch.
    type("5");
    EXPECT_EQ(v().LoginLogin, "5");
    v().SignedIn = true;
    EXPECT_EQ(ui::FormOf(v()), ui::OnlineForm::Account);
    clickAt(st.OnlineLayout->AccountBtnRect);
    EXPECT_EQ(acc.calls, (std::vector<std::vector<std::string>>{{"signout"}}));
    // Escape leaves through the Navigator's SwitchTo.
    key(Key::Escape);
    EXPECT_EQ(nav.switched, StateMainMenu);
}

// The lists' input: the search field, the pages, the rows' buttons.
TEST_F(OnlineForms, TheListsAskForWhatThePlayerDoes) {
    v().Tab = ui::TabDownloads;
    type("camel");
    key(Key::Backspace);
    acc.clipboard = "by\nx";
    key(Key::V, false, true);
    // Paste adds only the clipboard's first line, "by". Every edit searches again from page 1.
    EXPECT_EQ(lists.calls, (std::vector<std::string>{"search camel 1", "search came 1", "search cameby 1"}))
        << "each change searches from the first page";
    lists.calls.clear();
    // SetsPages is still zero here, so PageDown asks for nothing.
    key(Key::PageDown);
    EXPECT_TRUE(lists.calls.empty()) << "no page after the last";
    v().SetsPage = 1, v().SetsPages = 3;
    // Page 1 of 3: PageDown asks for page 2.
    key(Key::PageDown);
    v().SetsPage = 2;
    clickAt(st.OnlineLayout->PrevRect);  // not drawn: the layout holds no buttons yet
    st.OnlineLayout->PrevRect = {900, 190, 1000, 230};
    // With a rectangle set, Prev asks for page 2 − 1 = 1.
    clickAt(st.OnlineLayout->PrevRect);
    // Each set button pairs its rectangle with the row it downloads.
    st.OnlineLayout->SetButtons = {{platform::Rect{1000, 300, 1100, 340}, 4}};
    clickAt(st.OnlineLayout->SetButtons[0].first);
    // Enter searches the current text again from page 1.
    key(Key::Enter);
    EXPECT_EQ(lists.calls, (std::vector<std::string>{"search cameby 2", "search cameby 1", "download 4", "search cameby 1"}));
    EXPECT_EQ(v().SetsSearch, "cameby");

    // Leaderboards: its pages and the plays.
    lists.calls.clear();
    v().Tab = ui::TabLeaderboards;
    v().RanksPage = 1, v().RanksPages = 2;
    // Page 1 of 2: PageDown asks for rankings page 2.
    key(Key::PageDown);
    type("x");  // nothing types here
    st.OnlineLayout->RecentRows = {{platform::Rect{700, 300, 1200, 344}, 2}};
    // The row's number, not its position in the list, goes to OpenPlay as a recent play.
    clickAt(st.OnlineLayout->RecentRows[0].first);
    clickAt({100, 600, 101, 601});  // outside every row
    // The account's best scores.
    v().Tab = ui::TabAccount;
    v().SignedIn = true;
    st.OnlineLayout->BestRows = {{platform::Rect{60, 500, 900, 544}, 0}};
    // A best-score row on the signed-in Account tab asks for OpenPlay with best set.
    clickAt(st.OnlineLayout->BestRows[0].first);
    EXPECT_EQ(lists.calls, (std::vector<std::string>{"rankings 2", "recent 2", "best 0"}));
}

TEST(UploadToast, SaysWhatCameOfIt) {
    struct {
        long status;
        const char* error;
        ui::Kind kind;
        const char* want;
    } cases[] = {
        {201, "", ui::Kind::Success, "Uploaded A - T to the server."},
        {200, "", ui::Kind::Info, "A - T is on the server already."},
        {0, "", ui::Kind::Error, "Could not upload A - T: the server cannot be reached."},
        {401, "sign in to upload", ui::Kind::Warn, "Sign in again on the Online page to upload."},
        {413, "file too large", ui::Kind::Error, "A - T is larger than the server takes."},
        {400, "no .osu in the archive", ui::Kind::Error, "Could not upload A - T: no .osu in the archive"},
        {507, "", ui::Kind::Error, "Could not upload A - T: HTTP 507"},
    };
    // The status is streamed on failure so the failing case can be told apart.
    for (const auto& c : cases) {
        const Toast t = UploadToast(c.status, c.error, "A - T");
        EXPECT_EQ(t.text, c.want) << c.status;
        EXPECT_EQ(t.kind, c.kind) << c.status;
    }
}

TEST(AccountMessage, SaysWhatCameOfIt) {
    struct {
        AccountOp op;
        long status;
        std::string token, error, want;
    } cases[] = {
        {AccountOp::SignIn, 200, "t", "", "Signed in as alice."},
        {AccountOp::Register, 201, "t", "", "Account created. Signed in as alice."},
        {AccountOp::SignIn, 401, "", "wrong", "Wrong name or password."},
        {AccountOp::Register, 409, "", "taken", "That name is taken."},
        {AccountOp::SignIn, 429, "", "", "Too many tries: wait a minute."},
        {AccountOp::Register, 0, "", "", "The server cannot be reached."},
        {AccountOp::Register, 400, "", "the password must be 8 to 256 bytes", "the password must be 8 to 256 bytes"},
        {AccountOp::SignIn, 503, "", "", "The server answered HTTP 503."},
    };
    // Each case fills a net::SignIn as the client would, always naming alice. Success cases carry
    // a token; the rest carry the server's error.
    for (const auto& c : cases) {
        net::SignIn a;
        a.Status = c.status;
        a.Username = "alice";
        a.Token = c.token;
        a.Error = c.error;
        // A 400 passes the server's error through verbatim, while unlisted codes such as 503 fall
        // back to naming the HTTP status.
        EXPECT_EQ(AccountMessage(c.op, a), c.want) << c.status;
    }
}

TEST_F(OnlineScreen, EachTabDrawsItsContent) {
    Parts(g).state.gameState = StateOnline;
    // The sum of the three channels, from 0 to 765.
    auto brightness = [](platform::Color c) { return c.r + c.g + c.b; };
    // Login and Register show the focused first field, lighter than the others.
    auto& tab = Parts(g).onlinePanel.Online.Tab;
    tab = ui::TabLogin;
    auto login = frame();
    // At y = 200 the focused login field is bluer than the field at y = 270.
    EXPECT_GT(login.At(300, 200).b, login.At(300, 270).b) << "the first field is focused";
    tab = ui::TabRegister;
    auto reg = frame();
    // (100, 400) lies inside RegBtnRect {60, 392, 280, 440}, so Register lights it while Login
    // does not.
    EXPECT_GT(brightness(reg.At(100, 400)), brightness(login.At(100, 400))) << "Create Account's button";
    // The Leaderboards tab has its "Players" heading where a form's field would be.
    tab = ui::TabLeaderboards;
    auto soon = frame();
    EXPECT_LT(brightness(soon.At(300, 200)), brightness(login.At(300, 200)));
    int lit = 0;
    // Scans an 80 by 20 box and counts near-white pixels, those above 600.
    for (int y = 184; y < 204; ++y)
        for (int x = 60; x < 140; ++x) lit += brightness(soon.At(x, y)) > 600;
    EXPECT_GT(lit, 30) << "\"Players\" in white";
    // The current tab is lighter than the rest.
    EXPECT_GT(brightness(soon.At(40 + 152 * 3 + 100, 135)), brightness(soon.At(40 + 152 * 1 + 100, 135)));
}

}  // namespace
}  // namespace qv::game

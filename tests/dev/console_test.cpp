/*
 * Drives Console through a Recorder that feeds it key presses and typed text, with a clipboard
 * held in a string. The checks then read its public state: the scroll-back in History, the recall
 * list in CmdHist with the HistPos cursor, and the Input line. Tokenize's splitting rules come
 * first. Draw is checked through a callback that records each text line with its position, and
 * through the panel pixels it darkens.
 */
#include <gtest/gtest.h>

#include "console/console.h"

namespace qv::console {
namespace {

using platform::Input;
using platform::Key;

TEST(Tokenize, Cases) {
    struct Case {
        std::string_view line;
        std::vector<std::string> want;
    };
    // Quotes of either kind group text and may hold the other kind; a quote left open runs to the
    // end, and a no-break space separates like a blank.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"echo a b", {"echo", "a", "b"}},
        {"  echo\t a  ", {"echo", "a"}},
        {R"(echo "a  b" c)", {"echo", "a  b", "c"}},
        {R"(echo 'it"s')", {"echo", "it\"s"}},
        {R"(echo "it's")", {"echo", "it's"}},
        {R"(ab"cd ef"gh)", {"abcd efgh"}},       // quoted and plain parts join
        {R"(x "" y)", {"x", "y"}},               // an empty quoted part alone is no token
        {R"(x ""y)", {"x", "y"}},
        {R"(echo "unclosed  to end)", {"echo", "unclosed  to end"}},
        {"a\xC2\xA0" "b", {"a", "b"}},           // no-break space separates
        {"caf\xC3\xA9 \xE2\x9C\x93", {"caf\xC3\xA9", "\xE2\x9C\x93"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize(c.line), c.want) << "line: " << c.line;
}

struct Recorder {
    Console c;
    std::string clip;
    // The clipboard's getter and setter both go through clip, so a case can preset it and read
    // back what was copied.
    Clipboard clipboard{[this] { return clip; }, [this](std::string_view t) { clip = std::string(t); }};

    Input keys(std::initializer_list<Key> pressed, std::initializer_list<Key> held = {}, std::string text = "") {
        Input in;
        // A pressed key is also marked as held in the same input.
        for (Key k : pressed) in.pressed.set(std::size_t(k)), in.held.set(std::size_t(k));
        for (Key k : held) in.held.set(std::size_t(k));
        in.text = std::move(text);
        return in;
    }
    // Typed text arrives as its own input with no keys pressed.
    void type(std::string text) { c.HandleInput(keys({}, {}, std::move(text)), clipboard); }
    void press(Key k, std::initializer_list<Key> held = {}) { c.HandleInput(keys({k}, held), clipboard); }
    // A line is entered by typing it, then pressing Enter as a separate input.
    void enter(std::string line) {
        type(std::move(line));
        press(Key::Enter);
    }
};

TEST(ConsoleExec, BuiltinsUnknownAndOutputLines) {
    Recorder r;
    // Multi-line output becomes separate scroll-back lines, "one" and "two 2".
    r.c.Register("Multi", [](const auto& args) { return "one\ntwo " + std::to_string(args.size()); });
    r.c.Register("quiet", [](const auto&) { return std::string(); });
    r.enter(R"(echo "a  b" c)");
    r.enter("MULTI x y");
    r.enter("quiet");
    r.enter("nope 1");
    r.enter("ECHO Loud");
    // Each entered line goes into History as "> " plus the line; command names match in any case,
    // an empty result adds no line, and echo joins its arguments with single spaces.
    const std::vector<std::string> want = {
        R"(> echo "a  b" c)", "a  b c", "> MULTI x y", "one", "two 2", "> quiet", "> nope 1",
        "unknown command: nope  (try: help)", "> ECHO Loud", "Loud",
    };
    EXPECT_EQ(r.c.History, want);
    // Both cls and clear empty the scroll-back.
    r.enter("cls");
    EXPECT_TRUE(r.c.History.empty());
    r.enter("echo x");
    r.enter("clear");
    EXPECT_TRUE(r.c.History.empty());
}

TEST(ConsoleExec, EchoKeepsTheLineAsTypedAndBlankLinesAddNothing) {
    Recorder r;
    r.enter("  echo  hi  ");
    // The echoed line keeps its blanks in History, while the output is built from the tokens.
    EXPECT_EQ(r.c.History, (std::vector<std::string>{">   echo  hi  ", "hi"}));
    r.enter("   ");
    EXPECT_EQ(r.c.History.size(), 2u) << "only blanks: nothing in the scroll-back";
    EXPECT_EQ(r.c.CmdHist.back(), "   ") << "but remembered for recall";
}

TEST(ConsoleExec, HelpListsBuiltinsThenRegisteredNamesInByteOrder) {
    Recorder r;
    r.enter("help");
    // Before any registration help lists only clear and echo.
    EXPECT_EQ(r.c.History.back(), "commands: clear, echo");
    r.c.Register("zeta", [](const auto&) { return std::string(); });
    r.c.Register("Alpha", [](const auto&) { return std::string(); });
    r.c.Register("_x", [](const auto&) { return std::string(); });
    r.enter("HELP");
    // Registered names follow the built-ins, lowercased and sorted by byte, so '_' (0x5F) comes
    // before 'a' (0x61).
    EXPECT_EQ(r.c.History.back(), "commands: clear, echo, _x, alpha, zeta");
}

TEST(ConsoleExec, LaterRegistrationReplaces) {
    Recorder r;
    r.c.Register("cmd", [](const auto&) { return std::string("first"); });
    r.c.Register("CMD", [](const auto&) { return std::string("second"); });
    r.enter("cmd");
    EXPECT_EQ(r.c.History.back(), "second");
    // Names are stored lowercased, so "CMD" replaces "cmd" as a single entry.
    EXPECT_EQ(r.c.Names(), std::vector<std::string>{"cmd"});
}

TEST(ConsoleRecall, Steps) {
    // Each step is one key or one entered line; then the input and position.
    struct Step {
        std::string enter;  // entered when not empty
        Key key;            // else this key
        std::string wantInput;
        int wantPos;
    };
    Recorder r;
    // HistPos indexes CmdHist, and CmdHist.size() stands for the empty new line; entering a line
    // moves it there, for example 2 after "a" and "b".
    const Step steps[] = {
        {"a", {}, "", 1},
        {"b", {}, "", 2},
        {"b", {}, "", 2},  // same line twice: one entry
        {"", Key::ArrowUp, "b", 1},
        {"", Key::ArrowUp, "a", 0},
        {"", Key::ArrowUp, "a", 0},  // at the oldest it stays
        {"", Key::ArrowDown, "b", 1},
        {"", Key::ArrowDown, "", 2},  // past the newest: empty
        {"", Key::ArrowDown, "", 2},
        {"", Key::ArrowUp, "b", 1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (!s.enter.empty()) r.enter(s.enter);
        else r.press(s.key);
        EXPECT_EQ(r.c.Input, s.wantInput) << "step " << i;
        EXPECT_EQ(r.c.HistPos, s.wantPos) << "step " << i;
    }
    // Entering the newest line again adds no second entry.
    EXPECT_EQ(r.c.CmdHist, (std::vector<std::string>{"a", "b"}));
}

TEST(ConsoleRecall, EmptyHistoryDoesNothing) {
    Recorder r;
    r.c.Input = "draft";
    // With no history ArrowUp keeps the draft, while ArrowDown still clears it and leaves HistPos
    // at 0.
    r.press(Key::ArrowUp);
    EXPECT_EQ(r.c.Input, "draft");
    r.press(Key::ArrowDown);
    EXPECT_EQ(r.c.Input, "");
    EXPECT_EQ(r.c.HistPos, 0);
}

TEST(ConsoleKeys, TypingClipboardAndBackspace) {
    Recorder r;
    // CR and LF in typed text are dropped.
    r.type("ab\r\nc");
    EXPECT_EQ(r.c.Input, "abc") << "line ends are not typed";
    r.clip = "XY";
    // Left, right or either Control and Shift key count: ControlLeft+V and ShiftRight+Insert
    // paste, Control+C copies without clearing, and Control+X copies and then clears.
    r.press(Key::V, {Key::ControlLeft});
    EXPECT_EQ(r.c.Input, "abcXY");
    r.press(Key::Insert, {Key::ShiftRight});
    EXPECT_EQ(r.c.Input, "abcXYXY");
    r.press(Key::C, {Key::Control});
    EXPECT_EQ(r.clip, "abcXYXY");
    EXPECT_EQ(r.c.Input, "abcXYXY");
    r.type("Z");
    r.press(Key::X, {Key::Control});
    EXPECT_EQ(r.clip, "abcXYXYZ");
    EXPECT_EQ(r.c.Input, "");
    r.type("h\xC3\xA9");
    // Backspace removes the whole two-byte UTF-8 character, not just its last byte.
    r.press(Key::Backspace);
    EXPECT_EQ(r.c.Input, "h") << "a whole character goes";
    r.press(Key::Backspace);
    r.press(Key::Backspace);
    EXPECT_EQ(r.c.Input, "");
    r.press(Key::V);
    EXPECT_EQ(r.c.Input, "") << "V without Control is not a paste";
}

TEST(ConsoleKeys, ControlShiftCCopiesTheNewestScrollBackLine) {
    Recorder r;
    r.enter("echo out");
    r.type("draft");
    // With Shift also held, Control+C copies the newest scroll-back line instead of the input.
    r.press(Key::C, {Key::Control, Key::Shift});
    EXPECT_EQ(r.clip, "out");
    r.c.History.clear();
    r.press(Key::C, {Key::Control, Key::Shift});
    EXPECT_EQ(r.clip, "draft") << "no scroll-back: the plain copy stays";
}

TEST(ConsoleKeys, EnterWithEmptyInputRunsNothing) {
    Recorder r;
    // Enter on an empty input records nothing in either list, unlike a line of blanks.
    r.press(Key::Enter);
    EXPECT_TRUE(r.c.History.empty());
    EXPECT_TRUE(r.c.CmdHist.empty());
}

TEST(ConsoleDraw, ShowsTheNewestTenLinesAndTheInputLine) {
    Recorder r;
    for (int i = 0; i < 15; ++i) r.c.History.push_back("line " + std::to_string(i));
    r.c.Input = "abc";
    // Image::Create can fail, so the result is checked before use.
    auto screen = platform::Image::Create(200, 100);
    ASSERT_TRUE(screen);
    struct Drawn {
        std::string text;
        float x, y;
    };
    std::vector<Drawn> drawn;
    auto record = [&](std::string_view t, float x, float y, platform::Color) { drawn.push_back({std::string(t), x, y}); };
    // While Visible is false, Draw calls the callback for nothing.
    r.c.Draw(*screen, 200, 100, record);
    EXPECT_TRUE(drawn.empty()) << "closed: nothing";

    r.c.Visible = true;
    screen->Fill({255, 255, 255, 255});
    // The blink counter is global state; reading it before the draw fixes which caret that draw
    // must show.
    int before = BlinkCounter();
    r.c.Draw(*screen, 200, 100, record);
    ASSERT_EQ(drawn.size(), 11u);
    // The panel covers the bottom 40% of the 100-pixel height, so it starts at y = 60.
    const float top = 100 - 40;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(drawn[std::size_t(i)].text, "line " + std::to_string(i + 5));
        EXPECT_EQ(drawn[std::size_t(i)].x, 16);
        // Lines sit 22 pixels apart, starting 16 below the panel top; for example i = 1 is at 60 +
        // 16 + 22 = 98.
        EXPECT_EQ(drawn[std::size_t(i)].y, top + 16 + 22 * i);
    }
    // The caret is "_" when the counter read before the draw is below 30, and a blank otherwise.
    EXPECT_EQ(drawn[10].text, std::string("> abc") + (before < 30 ? "_" : " "));
    EXPECT_EQ(drawn[10].y, top + 16 + 22 * 10 + 8);
    // Each draw advances the counter by one, wrapping at 60.
    EXPECT_EQ(BlinkCounter(), (before + 1) % 60);
    // The panel darkens the bottom 40% only.
    EXPECT_EQ(screen->At(5, 30).r, 255);
    // Row 30 lies above the panel and stays full white; row 70 lies inside it and is darkened to
    // about 255 × 75 / 255 = 75.
    EXPECT_NEAR(screen->At(5, 70).r, 255 * (255 - 180) / 255, 2);
}

TEST(ConsoleDraw, CaretBlinksEveryThirtyDraws) {
    Console c;
    c.Visible = true;
    auto screen = platform::Image::Create(50, 50);
    ASSERT_TRUE(screen);
    std::string last;
    std::string carets;
    // Sixty draws cover one full blink cycle, so the caret shows in exactly half of them whatever
    // value the counter starts at.
    for (int i = 0; i < 60; ++i) {
        int n = BlinkCounter();
        c.Draw(*screen, 50, 50, [&](std::string_view t, float, float, platform::Color) { last = t; });
        // With an empty input the line is "> " followed by the caret or a blank.
        EXPECT_EQ(last, n < 30 ? "> _" : ">  ");
        carets += last.back();
    }
    EXPECT_EQ(std::count(carets.begin(), carets.end(), '_'), 30);
}

}  // namespace
}  // namespace qv::console

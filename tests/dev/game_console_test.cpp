// The console inside the game: the toggle, the standstill while it is open,
// the game's commands and callm reaching the game's operations.
#include <gtest/gtest.h>

#include <stdexcept>

#include "audio/streamer.h"
#include "game/dev/console_methods.h"
#include "game/game_parts.h"

namespace qv::game {
namespace {

using platform::Input;
using platform::Key;

// Each test gets a fresh game on a manual clock, so game time moves only when tick or the test
// itself advances it.
struct ConsoleGame : ::testing::Test {
    ManualClock clock{TimePoint(std::chrono::hours(3))};
    Game g{std::make_shared<settings::Settings>(), clock};

    // A key pressed this tick is also set as held, since it is down; keys in the second list set
    // only the held bit, which is how a modifier already down is given.
    static Input keys(std::initializer_list<Key> pressed, std::initializer_list<Key> held = {}) {
        Input in;
        for (Key k : pressed) {
            in.pressed.set(std::size_t(k));
            in.held.set(std::size_t(k));
        }
        for (Key k : held) in.held.set(std::size_t(k));
        return in;
    }
    // Each tick advances the clock by 1 ms before the update, so a loop of n ticks covers n ms of
    // game time.
    void tick(const Input& in) {
        clock.AdvanceMs(1);
        g.Update(in);
    }
    // The answer lines of one entered line.
    std::vector<std::string> run(const std::string& line) {
        // The history length is taken before Exec; the first line appended after that is passed
        // over as the entered line, and the rest are returned as the answer.
        std::size_t before = Parts(g).console.History.size();
        Parts(g).console.Exec(line);
        return {Parts(g).console.History.begin() + std::ptrdiff_t(before) + 1, Parts(g).console.History.end()};
    }
    // A single answer line is returned as is; any other count comes back as text such as "(3
    // lines)" or "(0 lines)", so a mismatch shows how many lines arrived.
    std::string answer(const std::string& line) {
        auto lines = run(line);
        return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
    }
};

// Backquote alone must not open the console; with Control held it opens, and while it is open the
// game's screens are not updated at all.
TEST_F(ConsoleGame, ControlBackquoteTogglesAndTheGameStandsStill) {
    g.SetDiscoveryError("none");  // lets the opening screen end
    tick(keys({Key::Backquote}));
    EXPECT_FALSE(Parts(g).console.Visible) << "Backquote alone";
    // The control key is only held here, as when it is pressed down before Backquote.
    tick(keys({Key::Backquote}, {Key::ControlRight}));
    ASSERT_TRUE(Parts(g).console.Visible);
    double phase = Parts(g).opening.phase;
    // 3500 ticks are 3.5 s of game time, enough that the opening would have ended without the
    // console.
    for (int i = 0; i < 3500; ++i) tick(Input{});
    EXPECT_EQ(Parts(g).state.gameState, StateOpening) << "no screen update while open";
    EXPECT_EQ(Parts(g).opening.phase, phase);

    Input typed;
    typed.text = "echo hi";
    // Typed text arrives through Input::text in one tick and Enter in the next, so the line is in
    // the console's input before it is run.
    tick(typed);
    tick(keys({Key::Enter}));
    EXPECT_EQ(Parts(g).console.History.back(), "hi");

    tick(keys({Key::Backquote}, {Key::Control}));
    EXPECT_FALSE(Parts(g).console.Visible);
    // Two empty ticks after closing are enough for the opening to reach the main menu once updates
    // resume.
    tick(Input{});
    tick(Input{});
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu) << "the opening ends once the console is closed";
    EXPECT_EQ(Parts(g).console.History.back(), "hi") << "closing keeps the scroll-back";
}

// The whole listing is compared: clear and echo come first, then the game's commands in
// alphabetical order.
TEST_F(ConsoleGame, HelpListsTheGameCommandsInOrder) {
    EXPECT_EQ(answer("help"),
              "commands: clear, echo, advancedmetrics, callm, hitmarker, kiai, nocursor, panic, resync, skipintro, "
              "skipmodecheck");
}

// The cases run in order on one game and share its state: nocursor toggles, so the second, in
// capitals, shows the cursor again; skipmodecheck with no argument reports the current value.
// Command names and on/off words ignore case, but callm's method names must match exactly, and its
// argument numbers are counted from 1.
TEST_F(ConsoleGame, Commands) {
    struct Case {
        std::string line, want;
    };
    const Case cases[] = {
        {"nocursor", "cursor hidden"},
        {"NOCURSOR", "cursor visible"},
        {"hitmarker ON", "hitmarker enabled"},
        {"hitmarker off", "hitmarker disabled"},
        {"hitmarker", "usage: hitmarker on|off"},
        {"hitmarker maybe", "usage: hitmarker on|off"},
        {"kiai on", "kiai forced on"},
        {"kiai Off", "kiai forced off"},
        {"kiai", "usage: kiai on|off"},
        {"resync", "audio resynced"},
        {"resync now", "audio resynced"},
        {"skipintro", "skip failed: skipintro not implemented yet (no current beatmap handle)"},
        {"advancedmetrics", "toggled"},
        {"skipmodecheck", "skipmodecheck: OFF"},
        {"skipmodecheck TRUE", "skipmodecheck enabled (non-standard modes will load)"},
        {"skipmodecheck", "skipmodecheck: ON"},
        {"skipmodecheck 0", "skipmodecheck disabled (only osu!standard loads)"},
        {"skipmodecheck perhaps", "usage: skipmodecheck on|off"},
        {"callm", "usage: callm <MethodName> [args...]"},
        {"CallM ConsoleResyncAudio", "ok"},
        {"callm NoSuchThing", "error: no such method: NoSuchThing"},
        {"callm consoleResyncAudio", "error: no such method: consoleResyncAudio"},
        {"callm Layout 640", "error: arg count mismatch: need 2, got 1"},
        {"callm Layout 640 480", "640"},
        {"callm Layout x 480", "error: arg 1: want int, got \"x\""},
        {"callm Draw", "error: arg count mismatch: need 1, got 0"},
        {"callm Draw screen", "error: unsupported param type at 1: class"},
        {"callm SetBeatmapInfos all", "error: unsupported param type at 1: vector"},
        {"callm HoverIndex r", "error: unsupported param type at 1: span"},
        {"callm ConsoleSkipIntro", "error: skipintro not implemented yet (no current beatmap handle)"},
        {"callm CurrentSongTimeMS", "0"},
        {"callm BeatmapDiscoveryDone", "false"},
        {"callm Update", "<nil>"},
    };
    // Each failure names the entered line.
    for (const auto& c : cases) EXPECT_EQ(answer(c.line), c.want) << c.line;
    // The final state follows the last case for each toggle: advancedmetrics toggled once to on,
    // nocursor toggled twice back to off, and hitmarker, kiai and skipmodecheck last set off.
    EXPECT_TRUE(Parts(g).dev.advancedMetrics);
    EXPECT_FALSE(Parts(g).dev.ConsoleHideCursor);
    EXPECT_FALSE(Parts(g).dev.ConsoleHitmarkerEnabled);
    EXPECT_FALSE(Parts(g).dev.ConsoleForceKiai);
    EXPECT_FALSE(Parts(g).prepare.SkipModeCheck);
}

// SetDiscoveryError only hands the error in; it reaches the discovery state with the next tick,
// which callm Update provides, and only then is discovery reported done.
TEST_F(ConsoleGame, CallmReallyRunsTheOperation) {
    EXPECT_EQ(answer(R"(callm SetDiscoveryError "no maps here")"), "ok");
    EXPECT_EQ(answer("callm Update"), "<nil>");  // the hand-in is taken up by a tick
    EXPECT_EQ(Parts(g).discovery.beatmapDiscoveryError, "no maps here");
    EXPECT_EQ(answer("callm BeatmapDiscoveryDone"), "true");
}

// With the opening's phase at 5, the single tick run by callm Update is expected to end the
// opening; afterwards the game must still report, by address, the input set before the call.
TEST_F(ConsoleGame, CallmUpdateRunsOneTickAndKeepsTheTicksInput) {
    g.SetDiscoveryError("none");
    Input outer = keys({Key::Enter});
    g.SetInput(outer);
    Parts(g).opening.phase = 5;
    EXPECT_EQ(answer("callm Update"), "<nil>");
    EXPECT_EQ(Parts(g).state.gameState, StateMainMenu) << "the extra tick ran the opening screen's update";
    EXPECT_EQ(&g.In(), &outer);
}

// Song select's groups and selection, and the menu music, by name.
TEST_F(ConsoleGame, CallmReachesSongSelectAndTheMenuMusic) {
    // The menu music opener succeeds for any path with a silent stream, so PlayMenuSongAt can
    // start a song without files.
    Parts(g).music.Configure(
        [](const std::string&, int) -> Result<OpenedSong> {
            return OpenedSong{std::make_shared<audio::Silence>(-1), [] {}, 100 * 44100, 44100};
        },
        MenuMusic::Mode::Inline, 1);
    // Two difficulties of set 1 and one of set 2 give group and difficulty indices that differ
    // with the selection.
    auto entry = [](std::string title, std::int64_t set, std::string path) {
        library::BeatmapInfo i;
        i.Title = std::move(title);
        i.Artist = "Artist";
        i.Creator = "Mapper";
        i.BeatmapSetID = set;
        i.Path = std::move(path);
        return i;
    };
    g.SetBeatmapInfos({entry("A", 1, "beatmaps/A/easy.osu"), entry("A", 1, "beatmaps/A/hard.osu"),
                       entry("B", 2, "beatmaps/B/normal.osu")});
    tick(Input{});
    // Outside song select no group is listed yet, and GroupIndex answers 0.
    EXPECT_EQ(answer("callm GroupIndex"), "0") << "nothing listed yet";
    Parts(g).state.gameState = StateSelect;
    struct Case {
        int selected;
        std::string group, diff;
    };
    // Traced: entry 1 is set A's second difficulty, so group 0, difficulty 1; entry 2 is B's only
    // one, so group 1, difficulty 0; entry 0 gives 0 and 0.
    const Case cases[] = {{1, "0", "1"}, {2, "1", "0"}, {0, "0", "0"}};
    for (const auto& c : cases) {
        Parts(g).select.selectedIdx = c.selected;
        // A tick after changing selectedIdx lets song select work out the group and difficulty
        // again.
        tick(Input{});
        EXPECT_EQ(answer("callm GroupIndex"), c.group) << c.selected;
        EXPECT_EQ(answer("callm DiffIndex"), c.diff) << c.selected;
    }
    // One group per set, not per difficulty, each printed as title|artist|creator|set id,
    // separated by spaces.
    EXPECT_EQ(answer("callm Groups"), "[A|Artist|Mapper|1 B|Artist|Mapper|2]");
    // An entry whose path lies under the given directory gives its index, 2 for beatmaps/B; no
    // match gives -1.
    EXPECT_EQ(answer("callm PickIndexFromDir beatmaps/B"), "2");
    EXPECT_EQ(answer("callm PickIndexFromDir beatmaps/C"), "-1");
    EXPECT_EQ(answer("callm PlayMenuSongAt 2"), "ok");
    EXPECT_EQ(Parts(g).music.bgmIdx, 2);
    EXPECT_TRUE(Parts(g).music.HasMenuSong());
    EXPECT_EQ(answer("callm StopMenuSong"), "ok");
    EXPECT_FALSE(Parts(g).music.HasMenuSong());
}

TEST_F(ConsoleGame, EveryOperationOfTheRegistryAnswers) {
    // Wrong argument counts are answered without calling anything, so every
    // registered name can be tried.
    for (const std::string& name : GameMethods().Names()) {
        auto r = GameMethods().Call(g, name, {"a", "b", "c", "d"});
        ASSERT_FALSE(r) << name;
        // Only the message's prefix is compared, since the needed count after it differs between
        // methods.
        EXPECT_TRUE(r.error().what().starts_with("arg count mismatch: need ")) << name << ": " << r.error().what();
    }
}

// The exception must come out of Exec; if Exec returns, the test fails.
TEST_F(ConsoleGame, PanicRaisesTheFailure) {
    try {
        Parts(g).console.Exec("panic");
        FAIL() << "panic returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Panic Called");
    }
}

}  // namespace
}  // namespace qv::game

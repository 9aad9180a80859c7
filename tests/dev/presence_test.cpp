// Rich presence against a fake chat client listening on discord-ipc-0 in a
// temporary XDG_RUNTIME_DIR.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "game/game_parts.h"
#include "game/presence.h"
#include "game/services/presence/ipc_client.h"
#include "audio/engine.h"
#include "play/map_builder.h"
#include "support/sanitizers.h"
#include "support/silent_wav.h"
#include "support/game_harness.h"

namespace qv::presence {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One frame as the fake read it: the op from the header and the body parsed as JSON.
struct ReceivedFrame {
    std::uint32_t op;
    json body;
};

// Accepts connections, answers the handshake with READY and every command
// with a reply, and keeps what it received.
class FakeChatClient {
public:
    // ok_ records whether both bind and listen succeeded; the serving thread starts either way,
    // and snprintf cuts a path too long for sun_path.
    explicit FakeChatClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ first lets serve's loops end at their next 20 ms poll timeout, so join
    // returns.
    ~FakeChatClient() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }

    // Waits until n frames arrived (or Patience(5 s) passed) and returns them all.
    std::vector<ReceivedFrame> waitFor(std::size_t n) {
        std::unique_lock lk(mu_);
        // The predicate returns early once n frames are in; after the timeout all frames so far
        // are returned anyway, so callers check the size.
        cv_.wait_for(lk, qv::testing::Patience(std::chrono::seconds(5)), [&] { return frames_.size() >= n; });
        return frames_;
    }
    std::size_t count() {
        std::lock_guard lk(mu_);
        return frames_.size();
    }

private:
    // A stream read can return fewer bytes than asked for, so reading loops; 0 (the peer closed)
    // or an error gives false.
    static bool readN(int fd, char* p, std::size_t n) {
        while (n) {
            ssize_t r = ::read(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }
    // One connection at a time: each is read until the client closes or stop_ is set. A frame is
    // an 8-byte header, op then body length, copied in host byte order, followed by that many
    // bytes of JSON. The handshake gets a READY dispatch back, and every other frame a
    // SET_ACTIVITY reply.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            while (!stop_) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 20) <= 0) continue;
                char head[8];
                if (!readN(c, head, 8)) break;
                std::uint32_t op, len;
                std::memcpy(&op, head, 4);
                std::memcpy(&len, head + 4, 4);
                std::string body(len, '\0');
                if (!readN(c, body.data(), len)) break;
                {
                    std::lock_guard lk(mu_);
                    // The frame is stored under mu_, and waiters are woken only after the lock is
                    // released.
                    frames_.push_back({op, json::parse(body)});
                }
                cv_.notify_all();
                std::string answer = EncodeFrame(OpFrame, op == OpHandshake ? R"({"cmd":"DISPATCH","evt":"READY"})"
                                                                             : R"({"cmd":"SET_ACTIVITY"})");
                (void)!::write(c, answer.data(), answer.size());
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    // Written by the test's thread and read by the serving thread, so it is atomic.
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<ReceivedFrame> frames_;
    std::thread thread_;
};

// Each test gets an empty directory named after the process id, and XDG_RUNTIME_DIR points at it,
// so the client looks for its sockets there.
struct RuntimeDir : ::testing::Test {
    fs::path dir;
    std::string oldXdg;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv-presence-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (const char* x = std::getenv("XDG_RUNTIME_DIR")) oldXdg = x;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        // Dropping the default client first ends its background task before the variable is
        // restored and the directory is removed.
        SetDefaultClient(nullptr);
        // An empty saved value, whether the variable was absent or empty, is restored as unset.
        if (oldXdg.empty()) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", oldXdg.c_str(), 1);
        fs::remove_all(dir);
    }
    // Log lines go into the given vector, or are dropped when it is null.
    ClientOptions options(std::vector<std::string>* log = nullptr) {
        ClientOptions o;
        o.appId = "123456789";
        o.log = [log](std::string_view l) {
            if (log) log->emplace_back(l);
        };
        return o;
    }
};

// A frame is the 8-byte header that serve reads, followed by the body; the activity JSON carries
// the pid and nonce given, and leaves out an empty state.
TEST(PresenceFrames, Encoding) {
    std::string f = EncodeFrame(OpFrame, "{}");
    EXPECT_EQ(f, std::string("\x01\x00\x00\x00\x02\x00\x00\x00{}", 10));
    EXPECT_EQ(json::parse(HandshakeJSON("42")), (json{{"v", 1}, {"client_id", "42"}}));
    Activity a{"Playing: Song", "", "icon", 1700000000000};
    json j = json::parse(SetActivityJSON(a, 77, "n1"));
    EXPECT_EQ(j["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(j["nonce"], "n1");
    EXPECT_EQ(j["args"]["pid"], 77);
    EXPECT_EQ(j["args"]["activity"]["details"], "Playing: Song");
    EXPECT_FALSE(j["args"]["activity"].contains("state")) << "an empty second line is left out";
    EXPECT_EQ(j["args"]["activity"]["assets"]["large_image"], "icon");
    EXPECT_EQ(j["args"]["activity"]["timestamps"]["start"], 1700000000000);
}

// Ten paths, numbered 0 to 9, in the runtime directory; without XDG_RUNTIME_DIR, TMPDIR is used
// instead.
TEST_F(RuntimeDir, SocketPathsUseTheRuntimeDir) {
    auto paths = SocketPaths();
    ASSERT_EQ(paths.size(), 10u);
    EXPECT_EQ(paths.front(), (dir / "discord-ipc-0").string());
    EXPECT_EQ(paths.back(), (dir / "discord-ipc-9").string());
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.c_str(), 1);
    EXPECT_EQ(SocketPaths().front(), (dir / "discord-ipc-0").string());
    ::unsetenv("TMPDIR");
}

TEST_F(RuntimeDir, HandshakeThenActivities) {
    FakeChatClient server((dir / "discord-ipc-3").string());  // the first that exists is used
    ASSERT_TRUE(server.ok());
    std::vector<std::string> log;
    // The client handshakes on its own after construction, so the test only waits for the frame to
    // arrive.
    auto client = std::make_unique<Client>(options(&log));
    auto frames = server.waitFor(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].op, OpHandshake);
    EXPECT_EQ(frames[0].body["client_id"], "123456789");

    // The activity goes out as an OpFrame carrying this process's id.
    client->SetActivity({"In Main Menu", "", "icon", 5});
    frames = server.waitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].op, OpFrame);
    EXPECT_EQ(frames[1].body["args"]["activity"]["details"], "In Main Menu");
    EXPECT_EQ(frames[1].body["args"]["pid"], ::getpid());
    EXPECT_TRUE(log.empty()) << "a connected start logs nothing";
}

// Every call to updatePresence after a state change must add exactly one frame; n counts the
// frames, the handshake included.
TEST_F(RuntimeDir, GameTransitionsPublishTheirLines) {
    FakeChatClient server((dir / "discord-ipc-0").string());
    ASSERT_TRUE(server.ok());
    SetDefaultClient(std::make_unique<Client>(options()));
    ASSERT_EQ(server.waitFor(1).size(), 1u);

    ManualClock clock{TimePoint(std::chrono::hours(3))};
    game::Game g{std::make_shared<settings::Settings>(), clock};
    library::BeatmapInfo info;
    info.Title = "Night Drive";
    info.Artist = "Some Band";
    g.SetBeatmapInfos({info});
    g.Update(platform::Input{});  // takes the library up

    struct Step {
        game::GameState state;
        bool paused;
        std::string details, line2;
    };
    // Playing and failing show the title and "By" the artist; pausing replaces the second line
    // with "Paused"; results show Idle.
    const Step steps[] = {
        {game::StateMainMenu, false, "In Main Menu", ""},
        {game::StateSelect, false, "Finding a Song", ""},
        {game::StatePlaying, false, "Playing: Night Drive", "By Some Band"},
        {game::StatePlaying, true, "Playing: Night Drive", "Paused"},
        {game::StateFailing, false, "Playing: Night Drive", "By Some Band"},
        {game::StateSettings, false, "Tweaking Some Settings", ""},
        {game::StateResults, false, "Idle", ""},
    };
    std::size_t n = 1;
    for (const auto& s : steps) {
        Parts(g).state.gameState = s.state;
        Parts(g).play.paused = s.paused;
        g.updatePresence();
        auto frames = server.waitFor(++n);
        ASSERT_EQ(frames.size(), n);
        const json& act = frames.back().body["args"]["activity"];
        EXPECT_EQ(act["details"], s.details);
        EXPECT_EQ(act.value("state", ""), s.line2) << s.details;
        EXPECT_GT(act["timestamps"]["start"].get<std::int64_t>(), 1'600'000'000'000) << "the time of the update";
    }

    // Song select to prepare through the fade sends nothing.
    Parts(g).state.gameState = game::StateSelect;
    // 40 ticks of 20 ms, with draws, carry the 350 ms dwell fade through to prepare; the count
    // stays at n, so neither the fade nor prepare publishes anything.
    g.fadeToStateWithDwell(game::StatePrepare, std::chrono::milliseconds(350));
    auto screen = platform::Image::Create(64, 64);
    ASSERT_TRUE(screen);
    for (int i = 0; i < 40; ++i) {
        clock.AdvanceMs(20);
        g.Update(platform::Input{});
        g.Draw(*screen);
    }
    EXPECT_EQ(Parts(g).state.gameState, game::StatePrepare);
    // The pause gives the client's background sending time to deliver any extra frame before
    // counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.count(), n);
}

// The main menu's choices that change screens publish the screen chosen,
// also when it is reached through a fade.
TEST_F(RuntimeDir, MainMenuChoicesPublishTheNextScreen) {
    FakeChatClient server((dir / "discord-ipc-0").string());
    ASSERT_TRUE(server.ok());
    SetDefaultClient(std::make_unique<Client>(options()));
    ASSERT_EQ(server.waitFor(1).size(), 1u);

    ManualClock clock{TimePoint(std::chrono::hours(3))};
    game::Game g{std::make_shared<settings::Settings>(), clock};
    // The opener always fails, so the menu plays no song while choices are made.
    Parts(g).music.Configure([](const std::string&, int) -> Result<game::OpenedSong> { return Fail("no songs here"); },
                      game::MenuMusic::Mode::Inline, 1);
    library::BeatmapInfo info;
    info.Title = "Night Drive";
    g.SetBeatmapInfos({info});
    g.Update(platform::Input{});

    struct Case {
        int button;
        std::string details;
    };
    const Case cases[] = {
        {0, "Finding a Song"},  // Play, through the fade
        {1, "Idle"},            // the online panel
        {2, "Tweaking Some Settings"},
    };
    std::size_t n = 1;
    for (const auto& c : cases) {
        Parts(g).state.gameState = game::StateMainMenu;
        // Each case starts in the main menu with no pending fade, so each Enter acts on a fresh
        // menu.
        Parts(g).state.postFadeActive = false;
        Parts(g).menu.mainMenuSelection = c.button;
        platform::Input enter;
        enter.pressed.set(std::size_t(platform::Key::Enter));
        enter.held.set(std::size_t(platform::Key::Enter));
        clock.AdvanceMs(1);
        g.Update(enter);
        auto frames = server.waitFor(++n);
        ASSERT_EQ(frames.size(), n) << c.details;
        EXPECT_EQ(frames.back().body["args"]["activity"]["details"], c.details);
    }
}

// A real play: starting it, pausing and resuming with Escape publish.
TEST_F(RuntimeDir, PlayStartPauseAndResume) {
    FakeChatClient server((dir / "discord-ipc-0").string());
    ASSERT_TRUE(server.ok());
    SetDefaultClient(std::make_unique<Client>(options()));
    ASSERT_EQ(server.waitFor(1).size(), 1u);

    testing::MapSpec m;
    m.circle(3000);
    testing::WriteSetWithSilentSong(dir / "set", m.text(), 1000);
    // The raw pointer is kept before ownership moves into the engine, so the test can pull audio
    // by hand.
    auto backend = std::make_unique<audio::ManualBackend>();
    audio::ManualBackend* device = backend.get();
    auto engine = audio::NewAudioEngine(100, std::move(backend));
    ManualClock clock{TimePoint(std::chrono::hours(3))};
    auto g = std::make_unique<game::Game>(std::make_shared<settings::Settings>(), clock, engine);
    library::BeatmapInfo info;
    info.Path = (dir / "set" / "map.osu").string();
    info.Title = "Night Drive";
    info.Artist = "Some Band";
    g->SetBeatmapInfos({info});
    // Each tick pulls audio from the manual device as well as advancing the clock, so playback
    // moves with game time.
    auto tick = [&](platform::Input in) {
        clock.AdvanceMs(1);
        device->Pull(45);
        g->Update(in);
    };
    auto escape = [] {
        platform::Input in;
        in.pressed.set(std::size_t(platform::Key::Escape));
        in.held.set(std::size_t(platform::Key::Escape));
        return in;
    };
    tick({});
    ASSERT_TRUE(testsupport::StartPlayNow(*g).has_value());
    ASSERT_EQ(Parts(*g).state.gameState, game::StatePlaying);
    // A newer activity replaces one not yet written, so each step waits for
    // its frame, as a player's pause lasts far longer than a write.
    ASSERT_EQ(server.waitFor(2).size(), 2u);
    // 50 ticks between steps check that plain ticks publish nothing.
    for (int i = 0; i < 50; ++i) tick({});
    tick(escape());
    ASSERT_TRUE(Parts(*g).play.paused);
    ASSERT_EQ(server.waitFor(3).size(), 3u);
    for (int i = 0; i < 50; ++i) tick({});
    tick(escape());
    ASSERT_FALSE(Parts(*g).play.paused);
    for (int i = 0; i < 50; ++i) tick({});

    // Four frames: the handshake, the start, the pause and the resume.
    auto frames = server.waitFor(4);
    ASSERT_EQ(frames.size(), 4u) << "handshake, start, pause, resume";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.count(), 4u) << "nothing per tick";
    std::vector<std::string> lines;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const json& act = frames[i].body["args"]["activity"];
        lines.push_back(act["details"].get<std::string>() + " / " + act.value("state", ""));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Playing: Night Drive / By Some Band", "Playing: Night Drive / Paused",
                                               "Playing: Night Drive / By Some Band"}));
    // The game is destroyed before the current engine is cleared.
    g.reset();
    audio::SetCurrentEngine(nullptr);
}

// With no selection, playing and failing show "Hitting Notes", a pause adds "Paused", and the
// other states listed show Idle.
TEST(PresenceActivity, SelectionOutsideTheList) {
    auto a = game::PresenceActivity(game::StatePlaying, false, nullptr);
    EXPECT_EQ(a.details, "Hitting Notes");
    EXPECT_EQ(a.state, "");
    a = game::PresenceActivity(game::StateFailing, true, nullptr);
    EXPECT_EQ(a.details, "Hitting Notes");
    EXPECT_EQ(a.state, "Paused");
    for (auto s : {game::StateOpening, game::StatePrepare, game::StateOnline, game::StateResults})
        EXPECT_EQ(game::PresenceActivity(s, false, nullptr).details, "Idle");
}

// With no socket in the directory, 40 presence updates over 4000 ms still log just one error, and
// the game reaches the main menu.
TEST_F(RuntimeDir, NoSocketLogsOnceAndTheGameRunsOn) {
    std::vector<std::string> log;
    auto client = std::make_unique<Client>(options(&log));
    SetDefaultClient(std::move(client));
    ManualClock clock{TimePoint(std::chrono::hours(3))};
    game::Game g{std::make_shared<settings::Settings>(), clock};
    g.SetDiscoveryError("none");
    for (int i = 0; i < 4000; ++i) {
        clock.AdvanceMs(1);
        g.Update(platform::Input{});
        if (i % 100 == 0) g.updatePresence();
    }
    EXPECT_EQ(Parts(g).state.gameState, game::StateMainMenu);
    SetDefaultClient(nullptr);  // joins the task
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("discord rpc error: ")) << log[0];
}

TEST_F(RuntimeDir, ASilentListenerDoesNotHoldTheGame) {
    // Accepts but never answers: the handshake times out in the background.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir / "discord-ipc-0").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    std::vector<std::string> log;
    {
        Client c(options(&log));
        // 100 activities while the handshake hangs: none is sent, and the game's thread is not
        // held up.
        for (int i = 0; i < 100; ++i) c.SetActivity({"x", "", "icon", 1});
        EXPECT_EQ(c.Sent(), 0u);
    }
    ::close(fd);
    // Leaving the block destroyed the client; after the handshake timed out, one log line naming
    // it remains.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("handshake"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace qv::presence

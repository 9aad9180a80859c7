// One game per data folder: the lock, the socket beside it, a later start's
// request and the running game's answer, a socket left by a crash, and what
// the listener does with a client that misbehaves.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance.h"
#include "support/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

// A variable set for one scope, restored after.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// A socket address at path with nobody listening: what a crash leaves.
void leaveDeadSocket(const std::string& path) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
}

// Connects to path and returns the socket (-1 on failure).
int connectTo(const std::string& path) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Sends bytes, ends the request and reads the whole answer.
std::string roundTrip(const std::string& path, const std::string& bytes) {
    int s = connectTo(path);
    if (s < 0) return "(no connection)";
    (void)!::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(s, SHUT_WR);
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, std::size_t(n));
    ::close(s);
    return answer;
}

struct Instance : ::testing::Test {
    testsupport::TempDir dir{"qv-instance-"};
    InstancePlace place = *InstancePlaceFor(dir.path.string(), "/home/p/.local/share/quorvel");
    std::mutex mu;
    std::vector<Paths> received;  // guarded by mu

    InstanceListener::Handler recorder() {
        return [this](Paths paths) {
            std::lock_guard lk(mu);
            received.push_back(std::move(paths));
            return std::string("ok\n");
        };
    }
    std::vector<Paths> got() {
        std::lock_guard lk(mu);
        return received;
    }
};

TEST(OpenRequest, PathsTravelIntactAndBrokenRequestsAreRefused) {
    const Paths paths = {"/tmp/a b.osz", "/tmp/line\nend.osz", "/tmp/\xc3\xa9t\xc3\xa9 100%.OSZ"};
    EXPECT_EQ(DecodeOpenRequest(EncodeOpenRequest(paths)), paths);
    EXPECT_EQ(DecodeOpenRequest(EncodeOpenRequest({})), Paths{});

    std::string tooMany = "quorvel-open 1\n";
    for (std::size_t i = 0; i <= kMaxOpenRequestPaths; ++i) tooMany += "/x.osz" + std::string(1, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case refused[] = {
        {"another header", std::string("quorvel-open 2\n/a.osz\0", 22)},
        {"no header", std::string("/a.osz\0", 7)},
        {"a path cut off", "quorvel-open 1\n/a.osz"},
        {"an empty path", std::string("quorvel-open 1\n\0", 16)},
        {"too many paths", tooMany},
    };
    for (const Case& c : refused) EXPECT_FALSE(DecodeOpenRequest(c.bytes)) << c.what;
}

TEST(InstancePlace, EachDataFolderHasItsOwnSocketAndLongPathsAreRefused) {
    auto a = InstancePlaceFor("/run/user/1000", "/home/p/.local/share/quorvel");
    auto b = InstancePlaceFor("/run/user/1000", "/home/p/portable");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->socket, b->socket);
    EXPECT_TRUE(a->socket.starts_with("/run/user/1000/quorvel-")) << a->socket;
    EXPECT_NE(a->socket, a->lock);
    EXPECT_FALSE(InstancePlaceFor("/" + std::string(120, 'r'), "/home/p/portable"));
}

TEST(PrivateRuntimeDir, TakesOnlyAFolderNoOneElseCanEnter) {
    testsupport::TempDir tmp("qv-runtime-");
    const fs::path closed = tmp / "closed", open = tmp / "open", ownFallback = tmp / "tmp";
    fs::create_directories(closed);
    fs::create_directories(open);
    fs::create_directories(ownFallback);
    ::chmod(closed.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    const std::string fallback = (ownFallback / ("quorvel-" + std::to_string(::geteuid()))).string();
    EnvVar tmpdir("TMPDIR", ownFallback.string());

    struct Case {
        const char* what;
        std::optional<std::string> xdg;
        std::string want;
    };
    const Case cases[] = {
        {"a private runtime folder", closed.string(), closed.string()},
        {"one open to others", open.string(), fallback},
        {"a relative one", "relative/run", fallback},
        {"none", std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        EnvVar xdg("XDG_RUNTIME_DIR", c.xdg);
        auto got = PrivateRuntimeDir();
        ASSERT_TRUE(got) << c.what << ": " << got.error().what();
        EXPECT_EQ(*got, c.want) << c.what;
    }
    struct stat st{};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A fallback folder someone opened up (or planted as a link) is refused.
    EnvVar none("XDG_RUNTIME_DIR", std::nullopt);
    ::chmod(fallback.c_str(), 0777);
    EXPECT_FALSE(PrivateRuntimeDir());
    fs::remove(fallback);
    fs::create_directory_symlink(closed, fallback);
    EXPECT_FALSE(PrivateRuntimeDir());
}

TEST_F(Instance, ALaterStartFindsTheFolderTakenAndHandsItsFilesOver) {
    auto first = ClaimInstance(place);
    ASSERT_TRUE(first) << first.error().what();
    ASSERT_TRUE(first->listener);
    EXPECT_FALSE(first->replacedStale);
    struct stat st{};
    ASSERT_EQ(::stat(place.socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    first->listener->Start(recorder());

    auto second = ClaimInstance(place);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->listener);
    const Paths paths = {"/home/p/Downloads/Set One.osz", "/home/p/Downloads/two.osz"};
    auto answer = SendToInstance(place.socket, paths, 5s);
    ASSERT_TRUE(answer) << answer.error().what();
    EXPECT_EQ(*answer, "ok\n");
    auto nothing = SendToInstance(place.socket, {}, 5s);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(got(), (std::vector<Paths>{paths, {}}));

    // Gone with its game: no socket, no lock file, and the folder is free
    // for the next.
    first->listener.reset();
    EXPECT_NE(::lstat(place.socket.c_str(), &st), 0);
    EXPECT_NE(::lstat(place.lock.c_str(), &st), 0);
    EXPECT_FALSE(SendToInstance(place.socket, paths, 1s));
    auto next = ClaimInstance(place);
    ASSERT_TRUE(next && next->listener);
    EXPECT_FALSE(next->replacedStale);
}

TEST_F(Instance, ASocketLeftByACrashIsReplaced) {
    leaveDeadSocket(place.socket);
    EXPECT_FALSE(SendToInstance(place.socket, {"/a.osz"}, 1s));  // nobody answers on it
    auto claim = ClaimInstance(place);
    ASSERT_TRUE(claim) << claim.error().what();
    ASSERT_TRUE(claim->listener);
    EXPECT_TRUE(claim->replacedStale);
    claim->listener->Start(recorder());
    auto answer = SendToInstance(place.socket, {"/a.osz"}, 5s);
    ASSERT_TRUE(answer) << answer.error().what();
    EXPECT_EQ(got(), (std::vector<Paths>{{"/a.osz"}}));
}

TEST_F(Instance, AStoppedGameKeepsItsFolderUntilItIsGone) {
    auto claim = ClaimInstance(place);
    ASSERT_TRUE(claim && claim->listener);
    claim->listener->Start(recorder());
    claim->listener->Stop();
    EXPECT_FALSE(SendToInstance(place.socket, {"/a.osz"}, 1s));
    auto meanwhile = ClaimInstance(place);
    ASSERT_TRUE(meanwhile);
    EXPECT_FALSE(meanwhile->listener);  // still closing: a later start waits
    claim->listener.reset();
    auto after = ClaimInstance(place);
    ASSERT_TRUE(after && after->listener);
}

// A game that has the request but does not answer in time may still act on
// it (asking again could import twice); one that went away did not.
TEST_F(Instance, AnUnansweredRequestIsToldApartFromAGameThatWentAway) {
    auto claim = ClaimInstance(place);
    ASSERT_TRUE(claim && claim->listener);  // listening, not answering yet
    bool unanswered = false;
    EXPECT_FALSE(SendToInstance(place.socket, {"/a.osz"}, 300ms, &unanswered));
    EXPECT_TRUE(unanswered);

    std::thread gone([&] {
        std::this_thread::sleep_for(200ms);
        claim->listener.reset();
    });
    EXPECT_FALSE(SendToInstance(place.socket, {"/a.osz"}, 5s, &unanswered));
    gone.join();
    EXPECT_FALSE(unanswered);
}

// A client that sends too much, sends nonsense, or sends nothing at all
// gets no files in, and does not keep the next one waiting for long.
TEST_F(Instance, MisbehavingClientsAreCutOff) {
    auto claim = ClaimInstance(place);
    ASSERT_TRUE(claim && claim->listener);
    claim->listener->Start(recorder());

    const std::string huge = "quorvel-open 1\n" + std::string(kMaxOpenRequestBytes, 'x');
    EXPECT_TRUE(roundTrip(place.socket, huge).starts_with("error: ")) << "oversized";
    EXPECT_TRUE(roundTrip(place.socket, "GET / HTTP/1.1\r\n\r\n").starts_with("error: ")) << "nonsense";

    int silent = connectTo(place.socket);  // connects, never sends, never closes
    ASSERT_GE(silent, 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = SendToInstance(place.socket, {"/b.osz"}, 10s);
    const auto waited = std::chrono::steady_clock::now() - t0;
    ::close(silent);
    ASSERT_TRUE(answer) << answer.error().what();
    EXPECT_LT(waited, kOpenRequestDeadline + 2s);
    EXPECT_EQ(got(), (std::vector<Paths>{{"/b.osz"}}));
}

// Another user reaching the socket (here: one opened to everyone) is not
// heard: the peer's credentials are checked before its request is read.
TEST_F(Instance, AnotherUserIsNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto claim = ClaimInstance(place);
    ASSERT_TRUE(claim && claim->listener);
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(place.socket.c_str(), 0666);
    // Forked before the listener's thread starts; the connection waits in
    // the socket's queue until it does.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const std::string answer = roundTrip(place.socket, EncodeOpenRequest({"/tmp/x.osz"}));
        ::_exit(answer == "(no connection)" ? 4 : answer.empty() ? 0 : 1);
    }
    claim->listener->Start(recorder());
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: could not change user, 4: could not connect";
    EXPECT_TRUE(got().empty());
}

}  // namespace
}  // namespace qv::platform

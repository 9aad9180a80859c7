// Real failures in a child process with the reporter installed: the files
// it leaves, their keys and order, the marker, the exit status and the upload.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty string, which is
// how a missing text file or marker shows up in the checks.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One received upload: the request body, three of its headers and the request path.
struct Upload {
    std::string body, contentType, version, platform, path;
};

// A loopback server that keeps every crash upload.
struct UploadServer {
    httplib::Server svr;
    std::thread thread;
    int port = 0;
    std::mutex mu;
    std::vector<Upload> got;

    // The /crash handler is registered before the server binds, so no request can arrive without
    // it.
    UploadServer() {
        // httplib runs handlers on its own worker threads, so each record is appended under mu.
        svr.Post("/crash", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(mu);
            got.push_back({req.body, req.get_header_value("Content-Type"), req.get_header_value("X-App-Version"),
                           req.get_header_value("X-Platform"), req.path});
            res.set_content("thanks", "text/plain");
        });
        // bind_to_any_port picks a free loopback port and returns it, so runs in parallel do not
        // collide.
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
        // Waits at most 500 × 2 ms, about one second, for the listener thread to start before any
        // child is run.
        for (int i = 0; i < 500 && !svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // stop() makes listen_after_bind return, and the join then waits for that; joining first would
    // hang.
    ~UploadServer() {
        svr.stop();
        thread.join();
    }
    // Returns a copy taken under the lock, so callers never read the vector while a handler
    // appends to it.
    std::vector<Upload> uploads() {
        std::lock_guard lk(mu);
        return got;
    }
};

struct Outcome {
    int status = -1;  // exit status, -1 when killed by a signal
    int signal = 0;
    std::string json, text, marker, jsonName;
    int reports = 0;  // .json files in crashes/
};

// Each case gets its own scratch folder and runs the child inside it, so the crashes/ folder the
// child writes is read back from there.
struct CrashChild : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // Naming the folder after the process id and the case keeps concurrent runs apart, and
        // remove_all clears leftovers from an earlier run.
        dir = fs::temp_directory_path() / ("qv-crash-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Forks, execs the child binary with mode as its only argument, waits for it, then gathers
    // what it left in crashes/.
    Outcome run(const std::string& mode, const std::string& uploadURL = "") {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Exit codes 97 (chdir failed) and 98 (exec failed) differ from the status 1 that
            // checkReport expects, so a broken setup shows as a wrong status.
            if (::chdir(dir.c_str()) != 0) ::_exit(97);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            // The upload address is set only when one is given, and unset otherwise so a value
            // from the runner's own environment cannot reach the child.
            if (uploadURL.empty()) ::unsetenv("CRASH_UPLOAD_URL");
            else ::setenv("CRASH_UPLOAD_URL", uploadURL.c_str(), 1);
            ::execl(QV_CRASH_CHILD, QV_CRASH_CHILD, mode.c_str(), (char*)nullptr);
            ::_exit(98);
        }
        // waitpid has no timeout, so a child that hangs also hangs the case.
        int st = 0;
        ::waitpid(pid, &st, 0);
        Outcome o;
        // status stays -1 and signal stays 0 unless the matching WIF macro holds, so a child
        // killed by a signal shows status -1 along with its signal number.
        if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
        fs::path crashes = dir / "crashes";
        // No crashes/ folder means no report: reports stays 0 and every text stays empty.
        if (!fs::is_directory(crashes)) return o;
        // Every .json file counts toward reports, but with several files the strings hold
        // whichever one the iterator visits last; checkReport requires exactly one.
        for (const auto& e : fs::directory_iterator(crashes)) {
            if (e.path().extension() == ".json") {
                ++o.reports;
                o.jsonName = e.path().filename().string();
                o.json = slurp(e.path());
                // The text file shares the JSON file's stem; replace_extension changes the copy,
                // not e.path().
                auto txt = e.path();
                o.text = slurp(txt.replace_extension(".txt"));
            }
        }
        // The marker is read whether or not a report was found; if it is missing it reads as empty
        // and fails the marker pattern.
        o.marker = slurp(crashes / "last_crash_marker");
        return o;
    }
};

// The checks every report passes; failure is a pattern for the failure's
// text. Returns the parsed JSON.
ojson checkReport(const Outcome& o, const std::string& failure) {
    // A reported failure must end with exit status 1 rather than death by a signal; the signal is
    // printed to explain a mismatch.
    EXPECT_EQ(o.status, 1) << "signal " << o.signal;
    EXPECT_EQ(o.reports, 1);
    // The name has the form crash-YYYY-MM-DDThh-mm-ssZ.json, with '-' in place of ':' in the time.
    EXPECT_TRUE(std::regex_match(o.jsonName, std::regex(R"(crash-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.json)"))) << o.jsonName;
    // With no callback and exceptions turned off, a parse error yields a discarded value instead
    // of throwing, so the case records the failure and returns early.
    ojson j = ojson::parse(o.json, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << o.json;
    if (j.is_discarded()) return j;
    std::vector<std::string> keys;
    // ordered_json keeps keys in file order, which the order check below relies on.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> want = {"time",  "version", "goos",  "goarch",    "num_cpu",
                                           "num_goroutine", "args", "panic", "stack", "goroutines"};
    // Only the first ten keys are compared, so a trailing "extra" passes; a report with fewer keys
    // fails because the lengths differ.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + std::min(keys.size(), want.size())), want);
    EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    std::string stamp = j["time"].get<std::string>();
    // For example a time ending "T12:34:56Z" becomes "T12-34-56Z", which must match the stamp in
    // the file name.
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    EXPECT_EQ(o.jsonName, "crash-" + stamp + ".json") << "the name's stamp is the report's time";
    EXPECT_EQ(j["version"], "0.4.0(RC1)-alpha");
    EXPECT_EQ(j["goos"], "linux");
#if defined(__x86_64__)
    EXPECT_EQ(j["goarch"], "amd64");
#endif
    EXPECT_GE(j["num_cpu"].get<int>(), 1);
    EXPECT_GE(j["num_goroutine"].get<int>(), 2) << "main and the sleeper thread";
    // args[0] is the child's path exactly as it was passed to execl.
    EXPECT_EQ(j["args"][0], QV_CRASH_CHILD);
    const std::string panic = j.value("panic", "");
    // regex_match needs the whole panic text to match, so failure is a full pattern, not a
    // substring.
    EXPECT_TRUE(std::regex_match(panic, std::regex(failure))) << panic;
    // "#0 " prefixes the first frame, so the stack must hold at least one frame.
    EXPECT_NE(j["stack"].get<std::string>().find("#0 "), std::string::npos);
    // Every thread is listed with its name; the sleeper's stack is there too.
    std::string tasks = j["goroutines"];
    EXPECT_NE(tasks.find("\"quorvel-crash-c\""), std::string::npos) << tasks;
    auto sleeper = tasks.find("\"qv-sleeper\":\n");
    EXPECT_NE(sleeper, std::string::npos) << tasks;
    if (sleeper != std::string::npos) {
        // 14 is the length of "\"qv-sleeper\":\n" (a quote, ten characters, a quote, a colon and a
        // newline), so the sleeper's stack must begin right after its heading.
        EXPECT_EQ(tasks.substr(sleeper + 14, 3), "#0 ") << tasks.substr(sleeper);
    }
    // At least one thread must be marked as the failing one.
    EXPECT_NE(tasks.find("(failing)"), std::string::npos);

    // The .txt file opens with the time, version and panic, then repeats the JSON's stack and
    // goroutines text verbatim, each under its own section line.
    std::string head = "Time: " + j["time"].get<std::string>() + "\nVersion: 0.4.0(RC1)-alpha\nPanic: " + panic +
                       "\n\n--- stack ---\n\n";
    EXPECT_EQ(o.text.substr(0, head.size()), head);
    EXPECT_EQ(o.text, head + j["stack"].get<std::string>() + "\n\n--- goroutines ---\n\n" + tasks);

    // The marker holds a timestamp in UTC or with an offset, then the report's relative path, each
    // on its own line.
    EXPECT_TRUE(std::regex_match(o.marker, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\n)" +
                                                      std::string("crashes/") + o.jsonName + "\n")))
        << o.marker;
    return j;
}

TEST_F(CrashChild, UncaughtExceptionReportsTheThrowersStack) {
    Outcome o = run("throw");
    // The panic text is the exception's message.
    ojson j = checkReport(o, "boom from deep");
    std::string stack = j.value("stack", "");
    EXPECT_NE(stack.find("throwDeep"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("__cxa_throw"), std::string::npos) << "the runtime's frames are left out:\n" << stack;
    // A report caused by a failure, rather than by ReportCrash, carries no extra key.
    EXPECT_FALSE(j.contains("extra"));
}

TEST_F(CrashChild, PanicCommandReachesTheReporter) {
    Outcome o = run("panic");
    // "Panic Called" is the message the console's panic command fails with.
    ojson j = checkReport(o, "Panic Called");
    EXPECT_NE(j.value("stack", "").find("registerConsoleCommands"), std::string::npos) << j.value("stack", "");
}

TEST_F(CrashChild, SegmentationFaultAndUpload) {
    if (qv::testing::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer takes the fatal signals for itself";
    UploadServer server;
    // The URL points at the local server's /crash path on the port it picked.
    Outcome o = run("segv", "http://127.0.0.1:" + std::to_string(server.port) + "/crash");
    ojson j = checkReport(o, "signal SIGSEGV: segmentation violation at address 0x0");
    std::string stack = j.value("stack", "");
    EXPECT_NE(stack.find("writeThroughNull"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("onFatalSignal"), std::string::npos) << "starts at the fault:\n" << stack;

    auto ups = server.uploads();
    // ASSERT stops here if the count is wrong, so ups[0] is never read from an empty vector.
    ASSERT_EQ(ups.size(), 1u);
    // The upload body must equal the saved JSON file byte for byte.
    EXPECT_EQ(ups[0].body, o.json);
    EXPECT_EQ(ups[0].contentType, "application/json");
    EXPECT_EQ(ups[0].version, "0.4.0(RC1)-alpha");
#if defined(__x86_64__)
    EXPECT_EQ(ups[0].platform, "linux/amd64");
#endif
}

// With CRASH_UPLOAD_URL unset, the child still ends with status 1 but sends nothing.
TEST_F(CrashChild, NoUploadWithoutTheVariable) {
    UploadServer server;
    Outcome o = run("throw");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(server.uploads().empty());
}

TEST_F(CrashChild, UnreachableUploadAddressStillEnds) {
    // A refused connection must stop neither the report nor the child's exit with status 1.
    Outcome o = run("throw", "http://127.0.0.1:9/crash");  // the discard port: refused at once
    checkReport(o, "boom from deep");
}

TEST_F(CrashChild, StackOverflowIsReported) {
    if (qv::testing::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer takes the fatal signals for itself";
    Outcome o = run("overflow");
    // The faulting address of an overflow is not fixed, so any hex address matches.
    checkReport(o, "signal SIGSEGV: segmentation violation at address 0x[0-9a-f]+");
}

TEST_F(CrashChild, FailureInsideTheAllocator) {
    if (qv::testing::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer takes the fatal signals for itself";
    Outcome o = run("double-free");
    // The allocator aborting on the second free arrives as SIGABRT.
    ojson j = checkReport(o, "signal SIGABRT: aborted");
    std::string stack = j.value("stack", "");
    // Under AddressSanitizer its allocator finds the double free, entered through its own free.
    const char* freeFrame = qv::testing::kAddressSanitizer ? " in __interceptor_free" : " in free at ";
    EXPECT_NE(stack.find(freeFrame), std::string::npos) << stack;
}

TEST_F(CrashChild, TwoThreadsFailingReportOnce) {
    if (qv::testing::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer takes the fatal signals for itself";
    Outcome o = run("two-faults");
    ojson j = checkReport(o, "signal SIGSEGV: segmentation violation at address 0x0");
    std::string tasks = j.value("goroutines", "");
    // find and rfind agree only when "(failing)" occurs at most once, and checkReport has already
    // required one.
    EXPECT_EQ(tasks.find("(failing)"), tasks.rfind("(failing)")) << "one report, one failing thread:\n" << tasks;
}

TEST_F(CrashChild, ExceptionOnAnotherThread) {
    Outcome o = run("thread-throw");
    // An exception thrown on a worker thread that is then joined is still reported with the
    // worker's stack.
    ojson j = checkReport(o, "boom from deep");
    EXPECT_NE(j.value("stack", "").find("throwDeep"), std::string::npos);
}

TEST_F(CrashChild, ReportCrashWithExtraFields) {
    Outcome o = run("report");
    ojson j = checkReport(o, "asked for");
    ASSERT_TRUE(j.contains("extra"));
    // ordered_json equality follows key order, so extra must list area before level.
    EXPECT_EQ(j["extra"], (ojson{{"area", "tests"}, {"level", "7"}}));
    EXPECT_EQ(std::prev(j.end()).key(), "extra");
}

}  // namespace

/*
 * Captures a fatal failure into report files, using static buffers and plain system calls before
 * anything that may lock or allocate. Signal handlers, the terminate handler and the crash-hook
 * wrapper all funnel into report, which lets only the first failing thread continue. report first
 * writes placeholder JSON and text reports. It then unwinds and symbolises every thread's stack
 * and renames complete versions over the placeholders. After that it may upload the JSON on a
 * thread, writes a marker and may show a message box before _exit(1). InstallCrashReporter must
 * run first to fix the CPU count and architecture, warm the unwinder, set the alternate signal
 * stack and route exceptions to terminate.
 */
#include "app/crash_report.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/crash_hook.h"
#include "app/crash_text.h"
#include "app/crash_traces.h"
#include "app/util.h"
#include "core/version.h"
#include "net/http.h"
#include "platform/system.h"

namespace qv::app {

namespace crash {

// ---- fixed at install time, read when reporting ----
int gNumCpu = 1;
// Default kept when uname fails; InstallCrashReporter overwrites it with ArchName of the machine,
// cut to at most 31 bytes by FixedText.
char gArch[32] = "amd64";

// The thread that is reporting (0: none yet).
std::atomic<pid_t> gReporter{0};

// ---- fixed storage: reporting must not depend on the allocator ----
constexpr std::size_t kReportBytes = 2u << 20;
// Each report, JSON and text, gets 2u << 20 = 2,097,152 bytes, and the thread listing half of
// that; anything longer is cut quietly by FixedText.
char gJson[kReportBytes];
char gText[kReportBytes];
char gTasks[kReportBytes / 2];
char gCmdline[32 << 10];
char gFailure[256];
char gJsonPath[128], gTextPath[128];
constexpr int kMaxThreads = 256;
// Per-thread slots share gThreads' indices: gOtherTaken[i] tells whether gOtherStacks[i] holds a
// captured stack.
ThreadInfo gThreads[kMaxThreads];
RawStack gOwnStack;
RawStack gOtherStacks[kMaxThreads];
bool gOtherTaken[kMaxThreads];

pid_t gettidRaw() { return pid_t(::syscall(SYS_gettid)); }

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // Retries after EINTR and continues after partial writes; any other error or a zero-byte
        // write gives up and leaves the file short.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(std::size_t(n));
    }
}

void writeFile(const char* path, std::string_view data) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, data);
    ::close(fd);
}

// Written beside and renamed over, so a failure halfway keeps the earlier file.
void replaceFile(const char* path, std::string_view data) {
    char tmp[160];
    FixedText t(tmp, sizeof tmp);
    t.Put(path).Put(".tmp");
    writeFile(t.CStr(), data);
    ::rename(tmp, path);
}

// The command line, NUL-separated, program path first.
std::string_view readCmdline() {
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t len = 0;
    for (;;) {
        // Reads until end of file or until gCmdline's 32 KiB are full, when the zero-length read
        // returns 0; a longer command line is cut there, possibly inside an argument.
        ssize_t n = ::read(fd, gCmdline + len, sizeof gCmdline - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += std::size_t(n);
    }
    ::close(fd);
    return {gCmdline, len};
}

// Holds only views and a pointer into static buffers and the caller's strings, so every source
// must outlive each compose call.
struct Report {
    CivilTime time{};
    std::string_view failure, stack, tasks, cmdline;
    int tasksCount = 1;
    const CrashExtra* extra = nullptr;
};

void composeJSON(FixedText& j, const Report& r) {
    j.Clear();
    j.Put("{\n  \"time\": \"");
    PutRFC3339UTC(j, r.time);
    j.Put("\",\n  \"version\": ").Json(kVersionLabel);
    j.Put(",\n  \"goos\": \"linux\",\n  \"goarch\": ").Json(gArch);
    j.Put(",\n  \"num_cpu\": ").Int(gNumCpu);
    j.Put(",\n  \"num_goroutine\": ").Int(r.tasksCount);
    if (!r.cmdline.empty()) {
        j.Put(",\n  \"args\": [");
        std::string_view rest = r.cmdline;
        bool first = true;
        // Splits the NUL-separated command line into a JSON array; the NUL ending the last
        // argument adds no empty element because rest is empty after it, so "quorvel\0a.osz\0"
        // gives ["quorvel", "a.osz"].
        while (!rest.empty()) {
            std::size_t z = rest.find('\0');
            j.Put(first ? "\n    " : ",\n    ").Json(rest.substr(0, z));
            first = false;
            rest.remove_prefix(z == std::string_view::npos ? rest.size() : z + 1);
        }
        j.Put("\n  ]");
    }
    j.Put(",\n  \"panic\": ").Json(r.failure);
    j.Put(",\n  \"stack\": ").Json(r.stack);
    j.Put(",\n  \"goroutines\": ").Json(r.tasks);
    if (r.extra && !r.extra->empty()) {
        j.Put(",\n  \"extra\": {");
        bool first = true;
        for (const auto& [k, v] : *r.extra) {
            j.Put(first ? "\n    " : ",\n    ").Json(k).Put(": ").Json(v);
            first = false;
        }
        j.Put("\n  }");
    }
    j.Put("\n}");
    // A JSON cut off at the buffer end would not parse, so it is replaced by a short error object
    // naming the limit.
    if (j.Overflowed()) {
        j.Clear();
        j.Put("{\"error\":\"failed to marshal crash: the report is larger than ").Int(kReportBytes).Put(" bytes\"}");
    }
}

// There is no overflow fallback here: a very large stack or listing is simply cut at the end of
// gText.
void composeText(FixedText& t, const Report& r) {
    t.Clear();
    t.Put("Time: ");
    PutRFC3339UTC(t, r.time);
    t.Put("\nVersion: ").Put(kVersionLabel).Put("\nPanic: ").Put(r.failure).Put("\n\n--- stack ---\n\n");
    t.Put(r.stack).Put("\n\n--- goroutines ---\n\n").Put(r.tasks);
}

// Thread headers and, per thread, its stack text or a note.
template <class StackOf>
void composeTasks(FixedText& out, int count, pid_t self, StackOf stackOf) {
    out.Clear();
    for (int i = 0; i < count; ++i) {
        const ThreadInfo& t = gThreads[i];
        out.Put("thread ").Int(t.tid).Put(" \"").Put(t.name).Put("\"");
        // self comes from gettid and is compared with the thread ids read from /proc/self/task.
        if (t.tid == self) out.Put(" (failing)");
        out.Put(":\n").Put(stackOf(i)).Put("\n");
    }
}

// No box is tried when SDL is told to use its dummy or offscreen video driver, or when neither
// DISPLAY nor WAYLAND_DISPLAY is set to a non-empty value.
bool displayAvailable() {
    const char* drv = std::getenv("SDL_VIDEODRIVER");
    if (drv && (std::strcmp(drv, "dummy") == 0 || std::strcmp(drv, "offscreen") == 0)) return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// SIGALRM handler for the watchdog armed before step 1 and cancelled after step 2: if tracing
// hangs for 30 s, the process ends with status 1 and keeps whatever files exist.
void onWatchdog(int) { ::_exit(1); }

[[noreturn]] void report(std::string_view failure, const CrashExtra* extra, void* faultIP) {
    const pid_t self = gettidRaw();
    pid_t none = 0;
    // Only the first thread to swap its tid into gReporter reports. On failure
    // compare_exchange_strong loads the current owner into none. The same tid means this thread
    // failed again inside report, so it exits. Any other thread parks in pause until the
    // reporter's _exit ends the process.
    if (!gReporter.compare_exchange_strong(none, self)) {
        if (none == self) ::_exit(1);  // failed while reporting
        for (;;) ::pause();             // the first report ends the process
    }
    // Reporting must end: a lock held by the failed code could stop it below.
    signal(SIGALRM, onWatchdog);
    ::alarm(30);

    // 1. Plain system calls only: the files exist before anything that may lock or allocate.
    Report r;
    r.time = UTCFromUnix(std::time(nullptr));
    r.failure = failure;
    r.extra = extra;
    r.cmdline = readCmdline();
    int count = ListThreads(gThreads, kMaxThreads);
    r.tasksCount = count > 0 ? count : 1;
    ::mkdir("crashes", 0755);
    FixedText jp(gJsonPath, sizeof gJsonPath), tp(gTextPath, sizeof gTextPath);
    jp.Put("crashes/crash-");
    // Both names get the same stamp, crashes/crash-<stamp>.json and .txt, with dashes in the time
    // so no colon reaches a file name; CStr later terminates them inside gJsonPath and gTextPath.
    PutStamp(jp, r.time);
    jp.Put(".json");
    tp.Put("crashes/crash-");
    PutStamp(tp, r.time);
    tp.Put(".txt");

    FixedText json(gJson, sizeof gJson), text(gText, sizeof gText), tasks(gTasks, sizeof gTasks);
    // Placeholder stack and per-thread notes, so the step-1 files already carry time, failure,
    // arguments and thread list even if unwinding below hangs or crashes.
    r.stack = "(not taken: reporting stopped before the trace)";
    composeTasks(tasks, count, self, [](int) { return std::string_view("(not taken)\n"); });
    r.tasks = tasks.View();
    composeJSON(json, r);
    writeFile(jp.CStr(), json.View());
    composeText(text, r);
    writeFile(tp.CStr(), text.View());

    // 2. The traces: unwinding may lock, symbolising allocates.
    CaptureHere(gOwnStack, faultIP);
    for (int i = 0; i < count; ++i)
        gOtherTaken[i] = gThreads[i].tid != self && CaptureThread(gThreads[i].tid, gOtherStacks[i], 200);
    // Runtime and reporter frames are dropped only when no faultIP was given, that is for
    // exceptions, terminate, SIGABRT and ReportCrash.
    std::string stack = Symbolize(gOwnStack, faultIP == nullptr);
    // others owns the strings that the lambda's views point into, so it must live until the second
    // composeJSON and composeText are done.
    std::vector<std::string> others(std::size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        if (gThreads[i].tid == self) others[std::size_t(i)] = stack;
        else if (gOtherTaken[i]) others[std::size_t(i)] = Symbolize(gOtherStacks[i], false);
        else others[std::size_t(i)] = "(stack unavailable)\n";
    }
    composeTasks(tasks, count, self, [&](int i) { return std::string_view(others[std::size_t(i)]); });
    r.stack = stack;
    r.tasks = tasks.View();
    composeJSON(json, r);
    replaceFile(gJsonPath, json.View());
    composeText(text, r);
    replaceFile(gTextPath, text.View());
    ::alarm(0);

    // 3. Upload, marker, notice, exit.
    std::thread upload;
    if (const char* url = std::getenv("CRASH_UPLOAD_URL"); url && *url) {
        // The lambda captures copies of the URL and the JSON, so the thread does not read the
        // static gJson; its result is ignored.
        upload = std::thread([u = std::string(url), body = std::string(json.View())] { (void)postCrash(u, body); });
    }
    // The marker holds the local time and the relative JSON path, one per line, and is rewritten
    // on every crash.
    std::string marker = RFC3339Local(std::time(nullptr)) + "\n" + gJsonPath + "\n";
    writeFile("crashes/last_crash_marker", marker);
    // The notice names the files by their full paths: an installed game's
    // data folder is not the one the player started it from.
    char cwd[4096];
    // Prefixing the working directory turns the relative crashes/ paths into full ones; if getcwd
    // fails, the notice shows the relative paths.
    const std::string at = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string();
    // shown is true only when a display is available and ShowMessageBox returns a value. The _exit
    // below runs no destructors, so a std::thread left unjoined does not call std::terminate.
    bool shown = displayAvailable() &&
                 platform::ShowMessageBox(platform::MessageKind::Error, "Quorvel \u2013 Crash Report",
                                          CrashNoticeText(at + gJsonPath, at + gTextPath))
                     .has_value();
    // Without a box to wait on, the upload gets its own time (10 s at most).
    if (!shown && upload.joinable()) upload.join();
    ::_exit(1);
}

// Fills gFailure: "signal SIGSEGV: segmentation violation at address 0x...".
std::string_view signalText(int sig, void* addr) {
    // Writes into the static gFailure, so the returned view stays valid for the whole report; an
    // unlisted signal is named plain "signal" with an empty description.
    FixedText f(gFailure, sizeof gFailure);
    const char* name = "signal";
    const char* what = "";
    switch (sig) {
        case SIGSEGV: name = "SIGSEGV"; what = "segmentation violation"; break;
        case SIGBUS: name = "SIGBUS"; what = "bus error"; break;
        case SIGILL: name = "SIGILL"; what = "illegal instruction"; break;
        case SIGFPE: name = "SIGFPE"; what = "floating-point exception"; break;
        case SIGABRT: name = "SIGABRT"; what = "aborted"; break;
    }
    f.Put("signal ").Put(name).Put(": ").Put(what);
    // Every signal but SIGABRT prints si_addr with at least one hex digit, so a null address gives
    // "at address 0x0".
    if (sig != SIGABRT) f.Put(" at address ").Hex(reinterpret_cast<std::uintptr_t>(addr), 1);
    return f.View();
}

void onFatalSignal(int sig, siginfo_t* info, void* uctx) {
    void* ip = nullptr;
#if defined(__x86_64__)
    // Reads the interrupted instruction pointer from the saved machine context; on other
    // architectures ip stays null and the whole unwound stack is kept.
    ip = reinterpret_cast<void*>(static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    ip = reinterpret_cast<void*>(static_cast<ucontext_t*>(uctx)->uc_mcontext.pc);
#endif
    // SIGABRT passes no faultIP, so its trace starts in the handler and Symbolize drops the
    // runtime and reporter frames, as for exceptions.
    report(signalText(sig, info ? info->si_addr : nullptr), nullptr, sig == SIGABRT ? nullptr : ip);
}

[[noreturn]] void onTerminate() {
    std::exception_ptr e = std::current_exception();
    // Without an active exception, for example when std::terminate is called directly, there is
    // nothing to rethrow; otherwise rethrowing lets the catch clauses recover what().
    if (!e) report("terminate called without an active exception", nullptr, nullptr);
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        report(ex.what(), nullptr, nullptr);
    } catch (...) {
        report("unknown failure", nullptr, nullptr);
    }
}

// Reached through SetCrashHandler only while RunGuarded catches, that is while LetFailuresThrough
// is off.
[[noreturn]] void fromWrapper(std::string_view failure) { report(failure, nullptr, nullptr); }

}  // namespace crash

void InstallCrashReporter() {
    using namespace crash;
    cpu_set_t set;
    CPU_ZERO(&set);
    // The CPU count is the size of the affinity mask, with hardware_concurrency as the fallback;
    // that can be 0, hence the floor of 1.
    gNumCpu = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
    if (gNumCpu < 1) gNumCpu = 1;
    utsname u{};
    if (::uname(&u) == 0) {
        FixedText a(gArch, sizeof gArch);
        a.Put(ArchName(u.machine));
        // CStr is called only for the NUL it writes into gArch.
        a.CStr();
    }
    // The first unwind loads the unwinder's library; do it now, not in a crash.
    RawStack warm;
    CaptureHere(warm);

    // Symbolising and the notice run on this stack after an overflow.
    constexpr std::size_t kAltStack = 8u << 20;
    // MAP_NORESERVE maps the 8 MiB without reserving swap. If mmap fails no alternate stack is
    // set, and the handlers run on the thread's own stack.
    void* mem = ::mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = mem;
        ss.ss_size = kAltStack;
        ::sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    // SA_NODEFER keeps the signal unblocked inside its handler, so a second fault while reporting
    // enters report again and hits the gReporter check, which exits.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    InstallThreadDumpSignal();
    std::set_terminate(onTerminate);
    SetCrashHandler(fromWrapper);
    // With catching off, thrown failures reach onTerminate rather than fromWrapper.
    LetFailuresThrough(true);
}

// extra appears only in the JSON report; with no faultIP, the trace starts here and the reporter's
// frames are dropped.
void ReportCrash(std::string_view failure, const CrashExtra& extra) { crash::report(failure, &extra, nullptr); }

Result<> postCrash(const std::string& url, std::string_view json) {
    net::ClientOptions o;
    o.Timeout = std::chrono::seconds(10);
    // Nothing of the answer is used: a little is plenty.
    o.MaxResponseBytes = 64u << 10;
    net::Client client(o);
    net::Request req;
    req.Method = "POST";
    req.URL = url;
    req.Body = std::string(json);
    req.Headers = {{"Content-Type", "application/json"},
                   {"X-App-Version", std::string(kVersionLabel)},
                   {"X-Platform", fmt::format("linux/{}", crash::gArch)}};
    auto r = client.Do(req);
    if (!r) return Fail(r.error());
    return {};
}

std::string CrashNoticeText(std::string_view jsonPath, std::string_view textPath) {
    return fmt::format(
        "Quorvel crashed.\n\nCrash files were saved in the 'crashes' folder:\n{}\n{}\n\nPlease send the JSON file to "
        "the developer.",
        jsonPath, textPath);
}

// Unknown machine names pass through unchanged: "riscv64" stays "riscv64", while "armv7l" becomes
// "arm" and "i686" becomes "386".
std::string_view ArchName(std::string_view machine) {
    if (machine == "x86_64") return "amd64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "386";
    if (machine.starts_with("armv")) return "arm";
    return machine;
}

}  // namespace qv::app

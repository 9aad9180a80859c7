// Collects raw return addresses for the crash reporter and turns them into text. CaptureHere walks
// the current stack with the unwinder. CaptureThread gets another thread's stack by sending it a
// real-time signal whose handler unwinds inside that thread. ListThreads reads thread ids and
// names from /proc, and Symbolize resolves addresses through backward and dladdr. The dump handler
// and CaptureThread share three globals, so one thread is captured at a time, and
// InstallThreadDumpSignal must run before CaptureThread.
#define BACKWARD_HAS_DW 1
#include "app/crash_traces.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>
#include <dlfcn.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <backward.hpp>
#include <fmt/format.h>

namespace qv::app::crash {

namespace {

// started is false while frames are skipped until startAt; with a null startAt it begins true and
// every frame is kept.
struct UnwindState {
    RawStack* out;
    void* startAt;
    bool started;
};

_Unwind_Reason_Code onFrame(_Unwind_Context* ctx, void* arg) {
    auto* s = static_cast<UnwindState*>(arg);
    void* ip = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
    if (!ip) return _URC_END_OF_STACK;
    if (!s->started) {
        // Frames are skipped until one whose IP equals startAt exactly; that frame and all outer
        // ones are recorded.
        if (ip != s->startAt) return _URC_NO_REASON;
        s->started = true;
    }
    // At kMaxFrames the walk stops, so deep recursion keeps only its innermost frames.
    if (s->out->count >= kMaxFrames) return _URC_END_OF_STACK;
    s->out->frames[s->out->count++] = ip;
    return _URC_NO_REASON;
}

// The thread being asked for its frames, and its answer.
std::atomic<pid_t> gDumpTid{0};
std::atomic<bool> gDumpDone{false};
RawStack gDumpStack;

// Computed at run time because glibc's SIGRTMIN is not a compile-time constant.
int dumpSignal() { return SIGRTMIN + 4; }

void onDumpSignal(int, siginfo_t*, void* uctx) {
    // Any thread other than the one named in gDumpTid ignores the signal and records nothing.
    if (pid_t(::syscall(SYS_gettid)) != gDumpTid.load()) return;
    void* ip = nullptr;
#if defined(__x86_64__)
    ip = reinterpret_cast<void*>(static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    ip = reinterpret_cast<void*>(static_cast<ucontext_t*>(uctx)->uc_mcontext.pc);
#endif
    gDumpStack.count = 0;
    CaptureHere(gDumpStack, ip);
    // gDumpDone is stored after the frames, and both atomics are sequentially consistent, so a
    // waiter that reads true also sees the filled gDumpStack.
    gDumpDone.store(true);
}

// The name of the symbol an address lies in, from the dynamic symbol table.
std::string dynamicName(void* ip, void** start) {
    Dl_info info{};
    if (!::dladdr(ip, &info)) return {};
    *start = info.dli_saddr;
    if (!info.dli_sname) return {};
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence free; when demangling fails, the raw symbol
    // name is kept.
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : info.dli_sname;
    std::free(demangled);
    return out;
}

// The reporter's own frames and the C++ runtime's throw machinery.
bool isRuntimeFrame(const std::string& fn, void* symbolStart) {
    // dladdr gives the start of the symbol containing ip, so comparing starts matches any address
    // inside the throw functions.
    if (symbolStart == reinterpret_cast<void*>(&abi::__cxa_throw) ||
        symbolStart == reinterpret_cast<void*>(&abi::__cxa_rethrow))
        return true;
    // By name too: where a sanitizer interposes the throw, the address taken
    // above is its wrapper's, not the runtime's.
    if (fn == "__cxa_throw" || fn == "__cxa_rethrow") return true;
    // Name matches also cover the reporter's own frames and ReportCrash, so the kept trace begins
    // at the code that failed.
    return fn.find("qv::app::crash::") != std::string::npos || fn.find("qv::app::ReportCrash") != std::string::npos;
}

}  // namespace

void CaptureHere(RawStack& out, void* startAt) {
    out.count = 0;
    UnwindState s{&out, startAt, startAt == nullptr};
    _Unwind_Backtrace(onFrame, &s);
    if (startAt && out.count == 0) {
        // The faulting address was not on the unwound path: keep everything.
        UnwindState all{&out, nullptr, true};
        _Unwind_Backtrace(onFrame, &all);
    }
}

void InstallThreadDumpSignal() {
    struct sigaction sa {};
    sa.sa_sigaction = onDumpSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(dumpSignal(), &sa, nullptr);
}

bool CaptureThread(pid_t tid, RawStack& out, int timeoutMs) {
    gDumpDone.store(false);
    gDumpTid.store(tid);
    // tgkill targets the thread only within this process; if the thread has exited, the call fails
    // and nothing is waited for.
    if (::syscall(SYS_tgkill, ::getpid(), tid, dumpSignal()) != 0) {
        gDumpTid.store(0);
        return false;
    }
    timespec pause{0, 1'000'000};
    // Polls every 1 ms, so timeoutMs is roughly milliseconds, stretched by any oversleeping under
    // load.
    for (int waited = 0; waited < timeoutMs && !gDumpDone.load(); ++waited) ::nanosleep(&pause, nullptr);
    gDumpTid.store(0);
    if (!gDumpDone.load()) return false;
    out = gDumpStack;
    return true;
}

int ListThreads(ThreadInfo* out, int max) {
    int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int n = 0;
    alignas(8) char buf[4096];
    for (;;) {
        long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (got <= 0) break;
        for (long off = 0; off < got;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short reclen;
            // reclen sits at byte 16 and the name at byte 19 of each record; off advances before
            // any skip, so the continue below cannot loop.
            std::memcpy(&reclen, buf + off + 16, sizeof reclen);
            const char* name = buf + off + 19;
            off += reclen;
            // Skips "." and ".." and every thread past max; those later threads are simply not
            // listed.
            if (name[0] < '0' || name[0] > '9' || n >= max) continue;
            pid_t tid = 0;
            for (const char* p = name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
            ThreadInfo& t = out[n++];
            t.tid = tid;
            t.name[0] = 0;
            char path[64] = "/proc/self/task/";
            std::size_t len = std::strlen(path);
            // Copies the tid digits while leaving room for "/comm" and its NUL (6 bytes), giving
            // for example /proc/self/task/1234/comm.
            for (const char* p = name; *p && len < sizeof path - 6; ++p) path[len++] = *p;
            std::memcpy(path + len, "/comm", 6);
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t r = ::read(fd, t.name, sizeof t.name - 1);
            ::close(fd);
            if (r > 0) {
                t.name[r] = 0;
                // The kernel ends comm with a newline, which is cut here.
                if (t.name[r - 1] == '\n') t.name[r - 1] = 0;
            }
        }
    }
    ::close(dir);
    return n;
}

std::string Symbolize(const RawStack& st, bool dropRuntime) {
    static backward::TraceResolver resolver;  // loading the debug information once is enough
    std::vector<std::string> lines;
    std::size_t firstKept = 0;
    for (int i = 0; i < st.count; ++i) {
        // A return address points after its call: look the call itself up.
        void* ip = i > 0 ? static_cast<char*>(st.frames[i]) - 1 : st.frames[i];
        backward::ResolvedTrace t = resolver.resolve(backward::ResolvedTrace(backward::Trace(ip, std::size_t(i))));
        void* start = nullptr;
        std::string dyn = dynamicName(ip, &start);
        // Name preference: backward's object symbol, then dladdr's demangled dynamic name, then
        // the source function from debug information.
        std::string fn = !t.object_function.empty() ? t.object_function : !dyn.empty() ? dyn : t.source.function;
        // Only the first frames can be ours or the runtime's.
        if (dropRuntime && i < 16 && isRuntimeFrame(fn, start)) firstKept = lines.size() + 1;
        std::string where = !t.source.filename.empty() ? fmt::format("{}:{}", t.source.filename, t.source.line)
                                                       : t.object_filename;
        std::string line = fmt::format("0x{:016x} in {}{}{}\n", reinterpret_cast<std::uintptr_t>(st.frames[i]),
                                       fn.empty() ? "??" : fn, where.empty() ? "" : " at ", where);
        // Calls the compiler inlined into this frame, innermost first.
        for (const auto& in : t.inliners)
            line += fmt::format("    inlined {} at {}:{}\n", in.function.empty() ? "??" : in.function, in.filename,
                                in.line);
        lines.push_back(std::move(line));
    }
    if (firstKept >= lines.size()) firstKept = 0;  // nothing but runtime frames: show them all
    std::string out;
    // Kept frames are renumbered from #0, with each number left-aligned in a field three
    // characters wide.
    for (std::size_t i = firstKept; i < lines.size(); ++i) out += fmt::format("#{:<3}{}", i - firstKept, lines[i]);
    return out;
}

}  // namespace qv::app::crash

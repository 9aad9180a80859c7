#pragma once
// Stack traces for the crash reporter: raw frames taken without allocating
// (the calling thread's, or another thread's through a signal it answers),
// the process's threads from /proc, and symbolised text made afterwards.
#include <sys/types.h>

#include <string>

namespace qv::app::crash {

inline constexpr int kMaxFrames = 64;

struct RawStack {
    void* frames[kMaxFrames];
    int count = 0;
};

// The calling thread's frames. With startAt (the faulting instruction of a
// signal), the frames before it (the handler's own) are dropped.
void CaptureHere(RawStack& out, void* startAt = nullptr);

// Installs the handler that lets other threads report their frames.
void InstallThreadDumpSignal();
// Another thread's frames; false when it does not answer within timeoutMs.
bool CaptureThread(pid_t tid, RawStack& out, int timeoutMs);

struct ThreadInfo {
    pid_t tid = 0;
    char name[32] = {};
};
// The process's threads (entries of /proc/self/task) with their names, by
// plain system calls. Returns how many were found (at most max).
int ListThreads(ThreadInfo* out, int max);

// One line per frame: "#3  0x000055d0c1234567 in fn at file.cpp:42".
// dropRuntime drops the reporter's own frames and the C++ runtime's throw
// machinery at the top, so the trace starts at the code that failed.
std::string Symbolize(const RawStack& st, bool dropRuntime);

}  // namespace qv::app::crash

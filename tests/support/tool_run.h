#pragma once
// Runs the built quorvel-tool as a program, as players and scripts do, and
// collects what it printed and its exit status.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace qv::testing {

inline const std::string kToolPath = QV_BINARY_DIR "/tools/quorvel-tool/quorvel-tool";

struct ToolRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
};

// Single-quotes s for the shell.
inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// args is passed through the shell as written: quote paths with ShellQuote.
inline ToolRun RunTool(const std::string& args) {
    namespace fs = std::filesystem;
    static int serial = 0;
    const fs::path errFile =
        fs::temp_directory_path() / ("qv_tool_err_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::string cmd = ShellQuote(kToolPath) + " " + args + " 2>" + ShellQuote(errFile.string());
    ToolRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    fs::remove(errFile);
    return r;
}

}  // namespace qv::testing

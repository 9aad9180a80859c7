/*
 * Takes paths given from outside the window into the library and decides which start of the
 * program is the game on a data folder. ClaimOrHandOver runs first. It either claims the instance
 * socket, or sends the files to the game holding it and turns that game's text answer into this
 * start's exit status through reportAnswer. The running game answers through TakeFiles. TakeFiles
 * checks each path with CheckArchives, hands the archives in as drops, and builds the answer: an
 * "ok N" line, then one "refused" line per refused path.
 */
#include "app/open_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/log.h"
#include "core/strings.h"
#include "platform/hand_in.h"
#include "ui/notifications.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

// A refused path in one line of an answer.
std::string oneLine(std::string s) {
    // The answer is read line by line, so a newline inside a path would split its refusal in two;
    // each one becomes '?'.
    for (char& c : s)
        if (c == '\n' || c == '\r') c = '?';
    return s;
}

// Prints what the running game did with a later start's files; the exit
// status of that start.
int reportAnswer(const std::string& answer, const std::string& dataDir, std::size_t sent) {
    int status = 0;
    std::size_t taken = 0;
    bool ok = false;
    for (std::string_view line : Split(answer, '\n')) {
        if (line.starts_with("ok")) {
            ok = true;
            // The count follows "ok " at offset 3. For "ok 2", taken is 2; for a bare "ok", the
            // start is clamped to the line's end, so from_chars reads nothing and taken stays 0.
            std::from_chars(line.data() + std::min<std::size_t>(3, line.size()), line.data() + line.size(), taken);
        } else if (line.starts_with("refused ") || line.starts_with("error: ")) {
            std::fprintf(stderr, "quorvel: %.*s\n", int(line.size()), line.data());
            // A refusal still lets the summary below print, but this start then ends with status
            // 1.
            status = 1;
        }
    }
    // With no ok line the answer is printed whole, unless a refused or error line already was; the
    // start fails either way.
    if (!ok) {
        if (status == 0) std::fprintf(stderr, "quorvel: the running game answered %s\n", answer.c_str());
        return 1;
    }
    // For 3 files sent and the answer "ok 2\nrefused ...", this prints "2 of 3" and returns 1.
    if (sent == 0) std::printf("Quorvel is already running on %s: its window was raised\n", dataDir.c_str());
    else
        std::printf("Quorvel is already running on %s: %zu of %zu archives were handed to it\n", dataDir.c_str(),
                    taken, sent);
    return status;
}

}  // namespace

std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files, const std::string& startDir) {
    std::vector<std::string> out;
    out.reserve(files.size());
    // When f is already absolute, operator/ yields f itself. lexically_normal drops "." and ".."
    // by text alone, without following links.
    for (const auto& f : files) out.push_back((fs::path(startDir) / f).lexically_normal().string());
    return out;
}

CheckedFiles CheckArchives(const std::vector<std::string>& paths) {
    CheckedFiles out;
    for (const auto& p : paths) {
        struct stat st{};
        // The text checks come first, so stat runs only on full paths named .osz. Because stat
        // follows links, a link to a regular archive is taken.
        if (p.empty() || p[0] != '/') {
            out.refused.push_back({p, "not a full path"});
        } else if (!HasSuffixFold(fs::path(p).filename().string(), ".osz")) {
            out.refused.push_back({p, "not a .osz archive"});
        } else if (::stat(p.c_str(), &st) != 0) {
            // errno is read straight after the failing stat, before any other call can change it.
            out.refused.push_back({p, ErrnoText(errno)});
        } else if (!S_ISREG(st.st_mode)) {
            out.refused.push_back({p, "not a regular file"});
        } else {
            out.archives.push_back(p);
        }
    }
    return out;
}

std::string TakeFiles(std::vector<std::string> paths, bool raiseWindow) {
    CheckedFiles checked = CheckArchives(paths);
    // The count is taken before the archives are moved away. For five paths with two refused, the
    // answer starts "ok 3".
    const std::size_t taken = checked.archives.size();
    // A game that takes no more drops refuses, toasts and logs nothing. The asking start sees
    // "closing" and tries again.
    if (!platform::HandInFiles(std::move(checked.archives), raiseWindow)) return "closing\n";
    std::string answer = fmt::format("ok {}\n", taken);
    for (const auto& r : checked.refused) {
        Logf("not opening {}: {}", r.path, r.why);
        ui::Toast(fmt::format("Cannot open {}: {}.", fs::path(r.path).filename().string(), r.why), ui::Kind::Warn,
                  6000);
        answer += fmt::format("refused {}: {}\n", oneLine(r.path), r.why);
    }
    return answer;
}

Launch ClaimOrHandOver(const std::string& dataDir, const std::vector<std::string>& files,
                       std::chrono::milliseconds wait) {
    auto runtime = platform::PrivateRuntimeDir();
    auto place = runtime ? platform::InstancePlaceFor(*runtime, dataDir) : std::unexpected(runtime.error());
    if (!place) {
        Logf("[instance] {}; later starts will open a game of their own", place.error().what());
        // An empty Launch, with a null listener and no exit status, lets this start run as a game
        // that hears no later starts.
        return {};
    }
    // The deadline is fixed once, so the retries share one wait rather than each restarting it.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string lastError;
    for (;;) {
        auto claim = platform::ClaimInstance(*place);
        if (!claim) {
            Logf("[instance] {}; later starts will open a game of their own", claim.error().what());
            return {};
        }
        if (claim->listener) {
            if (claim->replacedStale) Logf("[instance] replaced {}, left by a game that ended without closing it", place->socket);
            // The listener goes to the caller and no exit status is set: this start is the game.
            return {std::move(claim->listener), std::nullopt};
        }
        // Another game holds the folder. It answers, or it is starting (not
        // listening yet) or closing (listening no more): then it is asked again.
        bool unanswered = false;
        auto answer = platform::SendToInstance(place->socket, files, std::chrono::seconds(10), &unanswered);
        // Any answer except "closing" settles the hand-over. A "closing" one falls through and the
        // folder is claimed again.
        if (answer && !answer->starts_with("closing")) return {nullptr, reportAnswer(*answer, dataDir, files.size())};
        if (unanswered) {
            // Asking again could import the archives twice.
            std::fprintf(stderr, "quorvel: the game running on %s has the request but did not answer (%s)\n",
                         dataDir.c_str(), answer.error().what().c_str());
            return {nullptr, 1};
        }
        // Kept for the message printed when the deadline passes.
        lastError = answer ? "it is closing" : answer.error().what();
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "quorvel: a game on %s holds the folder but does not take files (%s)\n",
                         dataDir.c_str(), lastError.c_str());
            return {nullptr, 1};
        }
        // 50 ms between tries gives a closing game time to let go of the socket. With the default
        // 10 s wait this is at most about 200 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace qv::app

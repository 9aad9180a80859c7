// quorvel-tool play FILE.osu: plays a beatmap headless, with the game's own
// play code on a simulated clock, and prints the result as JSON.
#include <charconv>
#include <optional>
#include <utility>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "beatmap/beatmap.h"
#include "command.h"
#include "core/atomic_file.h"
#include "core/md5.h"
#include "game/play/replay.h"
#include "game/play/sim.h"
#include "replay_load.h"

namespace qv::tool {
namespace {

constexpr const char* kUsage =
    "usage: quorvel-tool play FILE.osu [--mods NF,NA,TR,AUTO] [--inputs FILE] [--hit-offset MS] "
    "[--set-offset MS] [--judgements] [--replay FILE]\n";

// Succeeds only when from_chars consumes the whole string with no error: "15" gives 15, while
// "15ms", "" or an out-of-range number fail. A partial match like "15ms" still writes 15 into v,
// but the caller then exits anyway.
bool parseInt(std::string_view s, int& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Splits on commas and drops empty pieces: "NF,,TR," gives {"NF","TR"}, and an empty string gives
// no mods. The ids are not checked here; they are passed on to EnableMods as they are.
std::vector<std::string> splitMods(std::string_view s) {
    std::vector<std::string> out;
    while (!s.empty()) {
        auto c = s.find(',');
        std::string_view id = s.substr(0, c);
        if (!id.empty()) out.emplace_back(id);
        // When no comma remains, find returns npos, so the substr above takes the rest of the
        // string and s becomes empty, which ends the loop.
        s = c == std::string_view::npos ? std::string_view() : s.substr(c + 1);
    }
    return out;
}

}  // namespace

// Runs four steps in order: load the recording, hash the map file, check the recording against
// that hash, then parse the map. A recording of another difficulty is therefore refused before the
// beatmap is parsed. Each failure prints "quorvel-tool CMD: ..." on stderr and returns nullopt. On
// success both values are moved into the pair.
std::optional<std::pair<play::Replay, beatmap::Beatmap>> LoadReplayChecked(const char* mapPath, const char* replayPath,
                                                                          const char* cmd) {
    auto rep = play::LoadReplayFile(replayPath);
    if (!rep) {
        std::fprintf(stderr, "quorvel-tool %s: %s\n", cmd, rep.error().what().c_str());
        return std::nullopt;
    }
    auto md5 = FileMD5(mapPath);
    if (!md5) {
        std::fprintf(stderr, "quorvel-tool %s: %s\n", cmd, md5.error().what().c_str());
        return std::nullopt;
    }
    if (auto ok = play::CheckReplayBeatmap(*rep, *md5); !ok) {
        std::fprintf(stderr, "quorvel-tool %s: %s: %s\n", cmd, replayPath, ok.error().what().c_str());
        return std::nullopt;
    }
    auto bm = beatmap::ParseOSU(mapPath);
    if (!bm) {
        std::fprintf(stderr, "quorvel-tool %s: %s\n", cmd, bm.error().what().c_str());
        return std::nullopt;
    }
    return std::pair{std::move(*rep), std::move(*bm)};
}

namespace {

// Options may come before or after the path. A second positional argument or any unknown "--"
// option prints the usage and exits with 2. With --replay the recording drives the run; otherwise
// the mods, the optional input script and the map feed RunPlay.
int runPlay(std::span<char*> args) {
    const char* path = nullptr;
    const char* inputs = nullptr;
    const char* replay = nullptr;
    std::vector<std::string> mods;
    play::SimOptions opts;
    bool judgements = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Moves i past the option's value so the loop does not read that value again as an
        // argument. Returns null when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i] : nullptr; };
        if (a == "--judgements") {
            judgements = true;
        } else if (a == "--mods") {
            const char* v = value();
            // The comma expression prints the usage and then returns 2.
            if (!v) return std::fputs(kUsage, stderr), 2;
            mods = splitMods(v);
        } else if (a == "--inputs") {
            inputs = value();
            if (!inputs) return std::fputs(kUsage, stderr), 2;
        } else if (a == "--replay") {
            replay = value();
            if (!replay) return std::fputs(kUsage, stderr), 2;
        } else if (a == "--hit-offset" || a == "--set-offset") {
            const char* v = value();
            // One branch fills whichever offset field matches the option name. A later repeat of
            // the same option overwrites the earlier value.
            int& dst = a == "--hit-offset" ? opts.hitOffset : opts.setOffset;
            if (!v || !parseInt(v, dst)) return std::fputs(kUsage, stderr), 2;
        } else if (a.starts_with("--") || path) {
            return std::fputs(kUsage, stderr), 2;
        } else {
            path = args[i];
        }
    }
    if (!path) return std::fputs(kUsage, stderr), 2;
    if (replay) {
        // The recording brings its own inputs, modifiers and offsets.
        if (inputs || !mods.empty() || opts.hitOffset != 0 || opts.setOffset != 0) {
            std::fputs("quorvel-tool play: --replay takes no --inputs, --mods or offsets\n", stderr);
            return 2;
        }
        auto loaded = LoadReplayChecked(path, replay, "play");
        if (!loaded) return 1;
        // The replay path returns right after printing, so the mod, script and map steps below are
        // never reached.
        play::SimResult r = play::RunReplay(loaded->second, loaded->first);
        std::string out = play::SimResultJSON(r, judgements);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }

    // Modifier ids are applied only on the non-replay path. A failure here is a usage error and
    // exits with 2, unlike file errors, which exit with 1.
    if (auto r = play::EnableMods(opts.mods, mods); !r) {
        std::fprintf(stderr, "quorvel-tool play: %s\n", r.error().what().c_str());
        return 2;
    }
    // Without --inputs the event list stays empty and RunPlay gets no scripted input.
    std::vector<play::ScriptEvent> events;
    if (inputs) {
        auto text = ReadFile(inputs);
        if (!text) {
            std::fprintf(stderr, "quorvel-tool play: %s\n", text.error().what().c_str());
            return 1;
        }
        auto parsed = play::ParseInputScript(*text);
        if (!parsed) {
            std::fprintf(stderr, "quorvel-tool play: %s: %s\n", inputs, parsed.error().what().c_str());
            return 1;
        }
        events = std::move(*parsed);
    }
    auto bm = beatmap::ParseOSU(path);
    if (!bm) {
        std::fprintf(stderr, "quorvel-tool play: %s\n", bm.error().what().c_str());
        return 1;
    }
    opts.mapPath = path;
    play::SimResult r = play::RunPlay(*bm, opts, events);
    std::string out = play::SimResultJSON(r, judgements);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

const ToolCommandRegistrar reg({"play",
                                "play FILE.osu [--mods NF,NA,TR,AUTO] [--inputs FILE] [--hit-offset MS] "
                                "[--set-offset MS] [--judgements] [--replay FILE]",
                                "play a beatmap headless on a simulated clock and print the result as JSON",
                                runPlay});

}  // namespace
}  // namespace qv::tool

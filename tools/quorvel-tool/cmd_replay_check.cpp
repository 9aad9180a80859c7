// quorvel-tool replay-check FILE.osu REPLAY: judges a recording again and
// tells whether it gives exactly the results its header holds.
#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "command.h"
#include "game/play/sim.h"
#include "replay_load.h"

namespace qv::tool {
namespace {

constexpr const char* kUsage = "usage: quorvel-tool replay-check FILE.osu REPLAY\n";

// Exit codes: 2 for a wrong argument count, 1 when loading fails or any field differs, and 0 when
// every field matches.
int runReplayCheck(std::span<char*> args) {
    if (args.size() != 2) return std::fputs(kUsage, stderr), 2;
    auto loaded = LoadReplayChecked(args[0], args[1], "replay-check");
    if (!loaded) return 1;
    const play::ReplayHeader& h = loaded->first.header;
    // r is the fresh judgement of the recorded play; h holds the values carried in the recording's
    // header.
    play::SimResult r = play::RunReplay(loaded->second, loaded->first);

    struct Row {
        const char* name;
        std::string recorded, judged;
    };
    // Fields are compared by their fmt text, not by value, so two numbers match only when they
    // format identically.
    auto s = [](auto v) { return fmt::format("{}", v); };
    const Row rows[] = {
        {"score", s(h.score), s(r.score)},
        {"max_combo", s(h.maxCombo), s(r.maxCombo)},
        {"combo", s(h.combo), s(r.combo)},
        {"perfect", s(h.perfect), s(r.perfect)},
        {"good", s(h.good), s(r.good)},
        {"miss", s(h.miss), s(r.miss)},
        {"accuracy", s(h.accuracy), s(r.accuracy)},
        {"failed", s(h.failed), s(r.failed)},
    };
    // Every differing field is printed before returning, so one run lists all mismatches.
    int differ = 0;
    for (const Row& row : rows) {
        if (row.recorded == row.judged) continue;
        std::printf("%s: recorded %s, judged again %s\n", row.name, row.recorded.c_str(), row.judged.c_str());
        ++differ;
    }
    if (differ) return 1;
    // The summary picks rows by position (0 score, 1 max_combo, 3 perfect, 4 good, 5 miss, 6
    // accuracy), so reordering rows changes this output. The combo row is not shown.
    std::printf("ok: score %s, max combo %s, %s/%s/%s, accuracy %s%s\n", rows[0].judged.c_str(),
                rows[1].judged.c_str(), rows[3].judged.c_str(), rows[4].judged.c_str(), rows[5].judged.c_str(),
                rows[6].judged.c_str(), r.failed ? ", failed" : "");
    return 0;
}

const ToolCommandRegistrar reg({"replay-check", "replay-check FILE.osu REPLAY",
                                "judge a recorded play again; exit 0 when it gives exactly the recorded results",
                                runReplayCheck});

}  // namespace
}  // namespace qv::tool

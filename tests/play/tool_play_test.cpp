// `quorvel-tool play` run as a program: its options, its JSON and its errors.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "play/map_builder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::MapSpec;

using qv::testing::ToolRun;

class ToolPlay : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv-tool-play-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        MapSpec m;
        m.od = 8;
        m.circle(1000).circle(1200).slider(1400, 140, 1);
        write("map.osu", m.text());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    ToolRun tool(const std::string& args) { return qv::testing::RunTool("play " + args); }
    std::string map() const { return (dir / "map.osu").string(); }

    fs::path dir;
};

TEST_F(ToolPlay, ScriptedRunPrintsTheResult) {
    std::string in = write("in.txt", "990 K1 down\n995 K1 up\n1240 K2 down\n1250 K2 up\n1400 K1 down\n1600 K1 up\n");
    ToolRun r = tool(map() + " --inputs " + in + " --judgements");
    ASSERT_EQ(r.status, 0) << r.out;
    auto j = nlohmann::json::parse(r.out);
    // Key order is part of the interface.
    EXPECT_EQ(r.out.find("\"score\""), r.out.find('"'));
    EXPECT_LT(r.out.find("\"K2Count\""), r.out.find("\"judgements\""));
    EXPECT_EQ(j["perfect"], 2);
    EXPECT_EQ(j["good"], 1);
    EXPECT_EQ(j["miss"], 0);
    EXPECT_EQ(j["K1Count"], 2);
    EXPECT_EQ(j["K2Count"], 1);
    EXPECT_EQ(j["failed"], false);
    EXPECT_EQ(j["ticks"], 1500 + 351);  // the slider ends at 1500
    ASSERT_EQ(j["judgements"].size(), 3u);
    EXPECT_EQ(j["judgements"][1], (nlohmann::json{{"tick", 1240}, {"note", 1}, {"kind", "Good"}, {"delta", -40},
                                                  {"points", 34}}));
    EXPECT_EQ(j["judgements"][2]["kind"], "Perfect");
    EXPECT_EQ(j["score"], 26 + 34 + 300);  // OD 8: 10 ms early is base 268
    EXPECT_DOUBLE_EQ(j["accuracy"].get<double>(), (2 + 0.5) / 3 * 100);
}

TEST_F(ToolPlay, AutoplayAndOffsets) {
    ToolRun r = tool(map() + " --mods AUTO");
    ASSERT_EQ(r.status, 0);
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["perfect"], 3);
    EXPECT_EQ(j["K1Count"], 2);
    EXPECT_EQ(j["K2Count"], 1);
    EXPECT_FALSE(j.contains("judgements"));

    // A press 20 ms early is on time once the offsets add 20.
    std::string in = write("early.txt", "980 K1 down\n");
    j = nlohmann::json::parse(tool(map() + " --inputs " + in + " --hit-offset 30 --set-offset -10 --mods NF").out);
    EXPECT_EQ(j["score"], 30);
}

TEST_F(ToolPlay, RefusesBadArguments) {
    EXPECT_EQ(tool("").status, 2);
    EXPECT_EQ(tool(map() + " --mods HD").status, 2);
    EXPECT_EQ(tool(map() + " --hit-offset x").status, 2);
    EXPECT_EQ(tool(map() + " --frobnicate").status, 2);
    EXPECT_EQ(tool(map() + " --inputs " + write("bad.txt", "10 K1 sideways\n")).status, 1);
    EXPECT_EQ(tool(map() + " --inputs " + (dir / "none.txt").string()).status, 1);
    EXPECT_EQ(tool((dir / "none.osu").string()).status, 1);
}

}  // namespace

// A recording as the game writes it, for the tool's replay commands.
class ToolReplay : public ToolPlay {
protected:
    std::string recording(const std::string& md5, const std::string& scoreLine = "score 90",
                          const std::string& version = "1", const std::string& name = "r.qvr") {
        return write(name, "quorvel-replay " + version + "\nbeatmap_md5 " + md5 +
                                  "\nbeatmap_file map.osu\nplayer Ann\nmods NF\nhit_offset 0\nset_offset 0\n" +
                                  scoreLine +
                                  "\nmax_combo 2\ncombo 0\nperfect 2\ngood 0\nmiss 1\naccuracy 66.66666666666666\n"
                                  "failed 0\nplayed_at 2026-12-16T10:00:00Z\nfirst_step 0\nend_step 1851\nevents 5\n\n"
                                  "0.000 cursor 256\n"
                                  "999.600 K1 down\n1030.000 K1 up\n1199.900 K2 down\n1230.500 K2 up\n");
    }
    std::string md5() {
        ToolRun r = qv::testing::RunTool("md5 " + qv::testing::ShellQuote(map()));
        std::string s = r.out.substr(r.out.find_first_of("0123456789abcdef"), 32);
        return s;
    }
};

TEST_F(ToolReplay, ReplayChecksAndPlays) {
    const std::string sum = md5();
    ASSERT_EQ(sum.size(), 32u);
    const std::string rec = recording(sum);
    ToolRun play = tool(map() + " --replay " + rec + " --judgements");
    ASSERT_EQ(play.status, 0) << play.err;
    auto j = nlohmann::json::parse(play.out);
    EXPECT_EQ(j["perfect"], 2);
    EXPECT_EQ(j["miss"], 1);  // the slider, never pressed
    EXPECT_EQ(j["judgements"][0]["delta"], 0);   // 999.6 is judged at 1000
    EXPECT_EQ(j["judgements"][1]["delta"], 0);   // 1199.9 at 1200

    ToolRun ok = qv::testing::RunTool("replay-check " + map() + " " + rec);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("ok: score"), std::string::npos) << ok.out;

    struct Case {
        const char* name;
        std::string file;
        int status;
        const char* message;  // on stdout for a difference, else on stderr
    } cases[] = {
        {"a header that differs", recording(sum, "score 91", "1", "a.qvr"), 1, "score: recorded 91, judged again 90"},
        {"another difficulty", recording(std::string(32, 'f'), "score 90", "1", "b.qvr"), 1, "another difficulty"},
        {"an old format version", recording(sum, "score 90", "0", "c.qvr"), 1, "version 0 is not supported"},
        {"no replay at all", write("x.qvr", "hello\n"), 1, "not a Quorvel replay"},
    };
    for (const auto& c : cases) {
        ToolRun r = qv::testing::RunTool("replay-check " + map() + " " + c.file);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << ": " << r.out << r.err;
    }
    EXPECT_EQ(tool(map() + " --replay " + rec + " --mods NF").status, 2);  // the recording brings its own
}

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

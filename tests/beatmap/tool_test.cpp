// The inspector commands of quorvel-tool, run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "core/md5.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

using qv::testing::ToolRun;
// The arguments reach RunTool as one string, so each path is quoted to stay a single argument even
// if it holds spaces.
const auto& quote = qv::testing::ShellQuote;

const std::string& kTool = qv::testing::kToolPath;

// The tool is built with everything else; a build of only this test binary
// has none to run.
class Tool : public ::testing::Test {
protected:
    // A missing binary skips the test instead of failing it, so a build of this test binary alone
    // still passes.
    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "quorvel-tool not built";
    }
};

// Every command runs the built tool as a separate process; tests read only its exit status,
// standard output and standard error.
ToolRun tool(const std::string& args) { return qv::testing::RunTool(args); }

const std::string kSample = std::string(QV_FIXTURE_DIR) + "/sample.osu";

TEST_F(Tool, ParsePrintsTheModel) {
    ToolRun r = tool("parse " + quote(kSample));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["AudioFilename"], "audio.mp3");
    EXPECT_EQ(j["Notes"].size(), 5u);
    EXPECT_EQ(j["Difficulty"]["SliderMultiplier"], 1.4);
    // Compact output must parse to the same JSON as the default, and it has exactly one newline,
    // so the whole model sits on a single line ended by a newline.
    ToolRun compact = tool("parse --compact " + quote(kSample));
    ASSERT_EQ(compact.status, 0);
    EXPECT_EQ(nlohmann::json::parse(compact.out), j);
    EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
}

TEST_F(Tool, MetaAndMd5) {
    ToolRun m = tool("meta " + quote(kSample));
    ASSERT_EQ(m.status, 0) << m.err;
    auto j = nlohmann::json::parse(m.out);
    EXPECT_EQ(j["Title"], "Test Song");
    EXPECT_EQ(j["BeatmapID"], 123);
    ToolRun h = tool("md5 " + quote(kSample));
    ASSERT_EQ(h.status, 0);
    // The file is read in binary mode so the expected hash covers its exact bytes; the tool prints
    // that hex digest followed by one newline.
    std::ifstream in(kSample, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(h.out, qv::MD5Hex(ss.str()) + "\n");
}

TEST_F(Tool, UnreadableFilesExitWithStatusOne) {
    for (const char* cmd : {"parse", "meta", "md5"}) {
        // Every inspector command treats a missing file the same way: status 1, nothing on
        // standard output and a single line of error on standard error.
        ToolRun r = tool(std::string(cmd) + " /nonexistent/x.osu");
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_TRUE(r.out.empty()) << cmd;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << cmd << ": " << r.err;
    }
}

TEST_F(Tool, ImportReportsEachArchive) {
    // The process id in the folder name keeps concurrent runs apart, and remove_all clears a
    // folder left behind by an earlier run.
    const fs::path dir = fs::temp_directory_path() / ("qv_tool_import_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Done");
    std::ofstream(dir / "Done.osz") << "not even a zip";  // its folder exists: deleted unread
    ToolRun r = tool("import " + quote(dir.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["archives"].size(), 1u);
    EXPECT_EQ(j["archives"][0]["extracted"], false);
    EXPECT_EQ(j["archives"][0]["deleted"], true);
    EXPECT_TRUE(j["error"].is_null());
    // A bad archive is reported, kept aside, and the status says so.
    std::ofstream(dir / "Bad.osz") << "not a zip";
    // Done.osz was deleted by the first run, so this run sees only Bad.osz and reports one
    // archive.
    ToolRun bad = tool("import " + quote(dir.string()));
    // The top-level error stays null while the status is 1: one archive failing is reported inside
    // its own entry, which also gives the name it was renamed to.
    EXPECT_EQ(bad.status, 1);
    auto b = nlohmann::json::parse(bad.out);
    EXPECT_TRUE(b["error"].is_null());
    ASSERT_EQ(b["archives"].size(), 1u);
    EXPECT_TRUE(b["archives"][0]["error"].is_string());
    EXPECT_EQ(b["archives"][0]["failed_as"], (dir / "Bad.osz.failed").string());
    EXPECT_TRUE(fs::exists(dir / "Bad.osz.failed"));
    fs::remove_all(dir);
}

}  // namespace

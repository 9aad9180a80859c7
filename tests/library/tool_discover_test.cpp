// quorvel-tool discover: the list printed as JSON, with and without the cache.
#include <gtest/gtest.h>
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "osu_fixture.h"
#include "support/tool_run.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs quorvel-tool with the given arguments and returns its exit status and output.
qv::testing::ToolRun tool(const std::string& args) { return qv::testing::RunTool(args); }

class ToolDiscoverTest : public qv::testing::TempDirTest {};

// Both difficulties are in one set, so the "10 Set" entry in the offsets file gives each one
// Offset 35. Entries are listed by Path, so a.osu comes before b.osu even though it was written
// second.
TEST_F(ToolDiscoverTest, PrintsTheSortedListWithItsFields) {
    EnterDir();
    qv::testing::WriteOsu("beatmaps/10 Set/b.osu",
                          {.title = "Zeta", .background = "bg.jpg", .setId = 10, .beatmapId = 11});
    qv::testing::WriteOsu("beatmaps/10 Set/a.osu", {.title = "alpha", .version = "Easy", .hp = 1, .cs = 2, .od = 3, .ar = 4});
    std::ofstream("offsets.json") << R"({"10 Set": 35})";

    auto cached = tool("discover beatmaps");
    ASSERT_EQ(cached.status, 0);
    // Parsing as ordered_json keeps the keys in printed order, so the field order can be compared.
    auto doc = nlohmann::ordered_json::parse(cached.out);
    ASSERT_EQ(doc.size(), 2u);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Path", "Title", "Artist", "Creator", "Version", "AudioFilename",
                                              "BackgroundPath", "Offset", "StarRating", "Mode", "BeatmapSetID",
                                              "BeatmapID", "CircleSize", "ApproachRate", "OverallDifficulty",
                                              "HPDrainRate"}));
    EXPECT_EQ(doc[0]["Title"], "alpha");
    EXPECT_EQ(doc[0]["Path"], "beatmaps/10 Set/a.osu");
    EXPECT_EQ(doc[0]["StarRating"], 2.5);
    EXPECT_EQ(doc[0]["Offset"], 35);
    EXPECT_EQ(doc[1]["BackgroundPath"], "bg.jpg");
    EXPECT_EQ(doc[1]["BeatmapSetID"], 10);
    // TempDirTest points XDG_CACHE_HOME into the test folder, so the cache is created there.
    EXPECT_TRUE(fs::exists(cacheDir() / "quorvel-cache.db")) << "the game's cache file is used";

    // A second run and a run with --no-cache must print the same bytes as the first.
    EXPECT_EQ(tool("discover beatmaps").out, cached.out) << "served from the cache";
    EXPECT_EQ(tool("discover beatmaps --no-cache").out, cached.out);
}

// Exit status 0 is a success, including an empty "[]\n" list. Status 1 is a folder that does not
// exist, and status 2 is a wrong number of arguments.
TEST_F(ToolDiscoverTest, ErrorsAndEmptyLibraries) {
    EnterDir();
    fs::create_directories("empty");
    auto empty = tool("discover empty");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "[]\n");
    EXPECT_EQ(tool("discover no-such-folder").status, 1);
    EXPECT_EQ(tool("discover").status, 2);
    EXPECT_EQ(tool("discover a b").status, 2);
    // A broken offsets file is set aside as the game does, and the list comes
    // without offsets.
    std::ofstream("offsets.json") << "{broken";
    auto broken = tool("discover empty");
    EXPECT_EQ(broken.status, 0);
    EXPECT_EQ(broken.out, "[]\n");
    EXPECT_NE(broken.err.find("offsets.json.corrupt-"), std::string::npos) << broken.err;
    EXPECT_FALSE(fs::exists("offsets.json"));
}

}  // namespace

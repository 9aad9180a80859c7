// Which names a beatmap may give for its video: files inside its own folder
// only. Everything else is refused before any process is started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "video/video_path.h"

namespace qv::video {
namespace {

namespace fs = std::filesystem;

TEST(VideoPath, OnlyFilesInsideTheSetFolder) {
    fs::path root = fs::temp_directory_path() / ("qv-vpath-" + std::to_string(::getpid()));
    // Clears leftovers from an earlier run with the same pid, since create_symlink fails when the
    // link already exists.
    fs::remove_all(root);
    fs::create_directories(root / "set" / "sub");
    std::ofstream(root / "set" / "v.mp4") << "x";
    std::ofstream(root / "set" / "sub" / "w.mp4") << "x";
    std::ofstream(root / "outside.mp4") << "x";
    // One link leads outside the set folder and one stays inside, so only where a link's target
    // lies decides whether it is accepted.
    fs::create_symlink(root / "outside.mp4", root / "set" / "link_out.mp4");
    fs::create_symlink(root / "set" / "v.mp4", root / "set" / "link_in.mp4");
    const fs::path set = root / "set";
    // Expected paths are built on the canonical folder, so accepted results must come back with
    // links and dot steps resolved, as link_in.mp4 turning into v.mp4 shows.
    const fs::path canon = fs::canonical(set);

    struct Case {
        const char* name;
        const char* want;  // path under the set folder, or nullptr when refused
    } cases[] = {
        {"v.mp4", "v.mp4"},
        {"sub/w.mp4", "sub/w.mp4"},
        {"sub/../v.mp4", "v.mp4"},
        {"./v.mp4", "v.mp4"},
        {"link_in.mp4", "v.mp4"},
        {"../outside.mp4", nullptr},
        {"sub/../../outside.mp4", nullptr},
        {"link_out.mp4", nullptr},
        {"http://example.com/v.mp4", nullptr},
        {"concat:v.mp4|sub/w.mp4", nullptr},
        {"subfile:,,start,0,end,0,,:v.mp4", nullptr},
        {"file:v.mp4", nullptr},
        {"/etc/passwd", nullptr},
        {"missing.mp4", nullptr},
        {"sub", nullptr},
        {"", nullptr},
        {".", nullptr},
    };
    for (const auto& c : cases) {
        auto r = ResolveSetVideo(set, c.name);
        if (c.want) {
            // A name that should resolve stops the test on the first failure, printing the error.
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
            EXPECT_EQ(*r, canon / c.want) << c.name;
        } else {
            // Prints the path that was wrongly returned.
            EXPECT_FALSE(r.has_value()) << c.name << " -> " << (r ? r->string() : "");
        }
    }
    // A relative set folder works from the working folder.
    fs::path old = fs::current_path();
    // The working folder is process-wide and is restored before the asserts, since a failing
    // ASSERT returns at once.
    fs::current_path(root);
    auto rel = ResolveSetVideo("set", "v.mp4");
    fs::current_path(old);
    ASSERT_TRUE(rel.has_value());
    EXPECT_EQ(*rel, canon / "v.mp4");
    // Skipped when an assert fails; the next run's remove_all clears what is left.
    fs::remove_all(root);
}

TEST(VideoPath, TheSettingIsAnyLocalFileMadeAbsolute) {
    EXPECT_EQ(*ResolveSettingVideo("/srv/clips/a.mp4"), fs::path("/srv/clips/a.mp4"));
    // A relative setting is joined to the working folder, with no requirement that it lie inside
    // any set folder.
    EXPECT_EQ(*ResolveSettingVideo("clips/a.mp4"), fs::current_path() / "clips/a.mp4");
    EXPECT_FALSE(ResolveSettingVideo("").has_value());
}

}  // namespace
}  // namespace qv::video

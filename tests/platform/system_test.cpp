/*
 * Checks that clipboard text with non-ASCII and markup characters survives a set and get. It also
 * checks that the cache, data and config folders come from their XDG variable when it is absolute,
 * and otherwise from HOME plus a fixed subfolder. With HOME unset and no XDG value, the result is
 * empty. Each test saves the variables it changes and puts them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"
#include "platform/system.h"

namespace qv::platform {
namespace {

TEST(Clipboard, TextRoundTrips) {
    ASSERT_TRUE(SetClipboardText("héllo <world>"));
    EXPECT_EQ(ClipboardText(), "héllo <world>");
}

TEST(Paths, UserCacheDirFollowsXdgThenHome) {
    const char* oldX = std::getenv("XDG_CACHE_HOME");
    const char* oldH = std::getenv("HOME");
    // getenv's pointers are copied into strings because the setenv calls below may invalidate
    // them.
    std::string savedX = oldX ? oldX : "", savedH = oldH ? oldH : "";
    ::setenv("HOME", "/home/p", 1);
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(UserCacheDir(), "/x/cache");
    ::setenv("XDG_CACHE_HOME", "relative/not/allowed", 1);
    // A relative XDG value is ignored and the HOME fallback is used.
    EXPECT_EQ(UserCacheDir(), "/home/p/.cache");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(UserCacheDir(), "/home/p/.cache");
    // If the variable was unset before, it stays unset from the unsetenv just above.
    if (oldX) ::setenv("XDG_CACHE_HOME", savedX.c_str(), 1);
    if (oldH) ::setenv("HOME", savedH.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST(Paths, DataAndConfigDirsFollowXdgThenHome) {
    struct Case {
        std::string (*dir)();
        const char* variable;
        const char* underHome;
    };
    const Case cases[] = {{UserDataDir, "XDG_DATA_HOME", "/home/p/.local/share"},
                          {UserConfigDir, "XDG_CONFIG_HOME", "/home/p/.config"}};
    const char* oldH = std::getenv("HOME");
    std::string savedH = oldH ? oldH : "";
    ::setenv("HOME", "/home/p", 1);
    for (const Case& c : cases) {
        const char* old = std::getenv(c.variable);
        std::string saved = old ? old : "";
        ::setenv(c.variable, "/x/mine", 1);
        EXPECT_EQ(c.dir(), "/x/mine") << c.variable;
        ::setenv(c.variable, "relative/not/allowed", 1);
        EXPECT_EQ(c.dir(), c.underHome) << c.variable;
        ::unsetenv(c.variable);
        EXPECT_EQ(c.dir(), c.underHome) << c.variable;
        ::unsetenv("HOME");
        // Without HOME there is no fallback, and the result is empty rather than a relative path.
        EXPECT_EQ(c.dir(), "") << c.variable;
        ::setenv("HOME", "/home/p", 1);
        if (old) ::setenv(c.variable, saved.c_str(), 1);
    }
    if (oldH) ::setenv("HOME", savedH.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace qv::platform

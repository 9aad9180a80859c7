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
    std::string savedX = oldX ? oldX : "", savedH = oldH ? oldH : "";
    ::setenv("HOME", "/home/p", 1);
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(UserCacheDir(), "/x/cache");
    ::setenv("XDG_CACHE_HOME", "relative/not/allowed", 1);
    EXPECT_EQ(UserCacheDir(), "/home/p/.cache");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(UserCacheDir(), "/home/p/.cache");
    if (oldX) ::setenv("XDG_CACHE_HOME", savedX.c_str(), 1);
    if (oldH) ::setenv("HOME", savedH.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace qv::platform

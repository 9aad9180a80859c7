// The saved sign-in: back as written, the player's alone whatever the umask
// or the mode it was found with, replaced whole, and refused without its
// contents showing up in the error when it is not a saved login.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "net/login_store.h"
#include "support/temp_dir.h"

namespace qv::net {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

struct Dir : testsupport::TempDir {
    Dir() : TempDir("qv_login_") {}
    std::string file() const { return (path / kLoginFileName).string(); }
};

mode_t modeOf(const std::string& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(LoginStore, SavedLoginComesBackAndIsThePlayersAlone) {
    Dir d;
    ASSERT_EQ(kToken.size(), 43u);
    EXPECT_EQ(LoadLogin(d.file()).value(), std::nullopt) << "no file: not logged in";
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        const mode_t old = ::umask(mask);
        const SavedLogin alice{"Zoë", kToken};
        auto saved = SaveLogin(d.file(), alice);
        ::umask(old);
        ASSERT_TRUE(saved) << saved.error().what();
        EXPECT_EQ(modeOf(d.file()), 0600u) << "umask " << mask;
        auto back = LoadLogin(d.file());
        ASSERT_TRUE(back && back->has_value()) << (back ? "" : back.error().what());
        EXPECT_EQ(**back, alice);
    }
    std::ifstream in(d.file());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n  \"token\": \"" + kToken + "\",\n  \"username\": \"Zoë\"\n}\n");

    // A file someone widened is narrowed again when it is read.
    ::chmod(d.file().c_str(), 0644);
    ASSERT_TRUE(LoadLogin(d.file()));
    EXPECT_EQ(modeOf(d.file()), 0600u);

    // Replaced whole, nothing left beside it.
    ASSERT_TRUE(SaveLogin(d.file(), {"bob", std::string(43, 'b')}));
    EXPECT_EQ(LoadLogin(d.file())->value().Username, "bob");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.path)) ++entries;
    EXPECT_EQ(entries, 1);

    ASSERT_TRUE(RemoveLogin(d.file()));
    EXPECT_FALSE(fs::exists(d.file()));
    EXPECT_TRUE(RemoveLogin(d.file())) << "gone already";
    EXPECT_EQ(LoadLogin(d.file()).value(), std::nullopt);
}

TEST(LoginStore, WhatIsNotASavedLoginIsRefusedWithoutQuotingIt) {
    Dir d;
    const std::string secret = "sEcReT" + std::string(37, 'x');
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "token=" + secret},
        {"cut short", "{\"token\": \"" + secret},
        {"no name", "{\"token\": \"" + secret + "\"}"},
        {"a token of another form", "{\"token\": \"" + secret + "!\", \"username\": \"a\"}"},
        {"a token that is a number", "{\"token\": 5, \"username\": \"" + secret + "\"}"},
        {"far too large", "{\"token\": \"" + secret + "\", \"username\": \"" + std::string(70000, 'a') + "\"}"},
    };
    for (const auto& c : cases) {
        std::ofstream(d.file(), std::ios::trunc) << c.text;
        auto r = LoadLogin(d.file());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().what().find("sEcReT"), std::string::npos) << c.what << ": " << r.error().what();
    }
    // Not a file: a folder, or a link (which could point anywhere).
    fs::remove(d.file());
    fs::create_directory(d.file());
    EXPECT_FALSE(LoadLogin(d.file()));
    fs::remove(d.file());
    const std::string elsewhere = (d.path / "elsewhere.json").string();
    ASSERT_TRUE(SaveLogin(elsewhere, {"a", kToken}));
    fs::create_symlink(elsewhere, d.file());
    EXPECT_FALSE(LoadLogin(d.file()));
}

}  // namespace
}  // namespace qv::net

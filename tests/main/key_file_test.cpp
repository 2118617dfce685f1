/*
 * Tests finding the key file and reading its token. locate_key_file checks the executable folder,
 * then home, then .quarrix under home, and returns the first path that exists, even when it is a
 * folder. When none exists, its error lists every candidate followed by the signup hint.
 * read_token then reads the path it found, trims Unicode white space from both ends, and fails for
 * a folder, an absent file or content that is not UTF-8. Each test works in its own temporary
 * tree.
 */
#include "main/key_file.hpp"

#include "build_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quarrix {
namespace {

namespace fs = std::filesystem;

// A temporary executable folder and home folder for each test.
class KeyFileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree is named after the test, so tests never share one. Removing it first clears
        // anything an earlier run left behind.
        root_ = fs::temp_directory_path() / (std::string("quarrix-key-") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        exe_ = root_ / "bin";
        home_ = root_ / "home";
        fs::create_directories(exe_);
        fs::create_directories(home_ / ".quarrix");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, const std::string& content) {
        std::ofstream(p, std::ios::binary) << content;
    }

    fs::path root_, exe_, home_;
};

// Files are added from the lowest priority to the highest, so each new file must win over those
// already present.
TEST_F(KeyFileSearch, CandidatesAreSearchedInOrder) {
    write(home_ / ".quarrix" / "quarrix.key", "c");
    EXPECT_EQ(*locate_key_file(exe_, home_), home_ / ".quarrix" / "quarrix.key");
    write(home_ / "quarrix.key", "b");
    EXPECT_EQ(*locate_key_file(exe_, home_), home_ / "quarrix.key");
    write(exe_ / "quarrix.key", "a");
    EXPECT_EQ(*locate_key_file(exe_, home_), exe_ / "quarrix.key");
}

TEST_F(KeyFileSearch, AFolderNamedLikeTheKeyFileCountsAsFoundButCannotBeRead) {
    fs::create_directories(exe_ / "quarrix.key");
    auto found = locate_key_file(exe_, home_);
    ASSERT_TRUE(found);
    auto token = read_token(*found);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "Не удалось прочитать файл ключа");
}

TEST_F(KeyFileSearch, MissingFileListsEveryCandidate) {
    auto found = locate_key_file(exe_, home_);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "Файл quarrix.key не найден\n\nИскали в:\n  " + (exe_ / "quarrix.key").string() + "\n  " +
                  (home_ / "quarrix.key").string() + "\n  " + (home_ / ".quarrix" / "quarrix.key").string() +
                  "\n\nЕщё нет токена? Получите бесплатно на " + build_config::signup_url);
}

// With neither folder known there are no candidates, and the header runs straight into the blank
// lines before the hint.
TEST_F(KeyFileSearch, NoFoldersGiveAnEmptyList) {
    auto found = locate_key_file(std::nullopt, std::nullopt);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              std::string("Файл quarrix.key не найден\n\nИскали в:\n\n\nЕщё нет токена? "
                          "Получите бесплатно на ") +
                  build_config::signup_url);
}

// Only the ends are trimmed, so the inner space of "tok en" stays. Empty content reads as an empty
// token, not as an error.
TEST_F(KeyFileSearch, TokenIsTrimmedOfUnicodeWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"tok\n", "tok"},
        {"\r\n\t tok en \r\n", "tok en"},
        {"\xE2\x80\x83tok\xC2\xA0", "tok"},  // em space and no-break space
        {"токен", "токен"},
        {"", ""},
    };
    for (const auto& [content, token] : cases) {
        write(home_ / "quarrix.key", content);
        auto read = read_token(home_ / "quarrix.key");
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, token);
    }
}

TEST_F(KeyFileSearch, TokenThatIsNotUtf8FailsToRead) {
    write(home_ / "quarrix.key", "tok\xFF");
    auto read = read_token(home_ / "quarrix.key");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "Не удалось прочитать файл ключа");
    // An absent file fails as well.
    EXPECT_FALSE(read_token(home_ / "absent.key"));
}

}  // namespace
}  // namespace quarrix

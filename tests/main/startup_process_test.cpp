// The executable's start-up, run as a process: command-line errors and a missing key
// file end it with status 1 before anything is connected.
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarrix {
namespace {

namespace fs = std::filesystem;
using test::run_process;

// The path used to start the program. The usage message echoes it as given.
const std::string exe = QUARRIX_CLIENT_EXE;

TEST(Startup, CommandLineErrorsExitWithStatusOne) {
    // Only the start of standard error is compared, so text after it may change. Port 0 and a
    // non-numeric external port both fall outside 1..65535.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Использование:\n" + exe + " HTTP <локальный порт> [<имя хоста>]\n"},
        {{"ftp", "0"}, "Поддерживаемые протоколы: HTTP, TCP и UDP\n"},
        {{"tcp", "0"}, "Укажите <локальный порт> в диапазоне 1..=65535\n"},
        {{"udp", "53", "x"}, "Укажите <внешний порт> в диапазоне 1..=65535\n"},
    };
    for (const auto& [args, err_start] : cases) {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = run_process(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, err_start.size()), err_start);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Startup, MissingKeyFileListsWhereItLooked) {
    // A fresh, empty home folder, so no key can be found there. The error must list the .quarrix
    // candidate last, right before the signup hint, and end with a line feed.
    const fs::path home = fs::temp_directory_path() / "quarrix-startup-home";
    fs::remove_all(home);
    fs::create_directories(home);
    const auto r = run_process({exe, "tcp", "22"}, {{"HOME", home.string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Файл quarrix.key не найден\n\nИскали в:\n  ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("  " + (home / ".quarrix" / "quarrix.key").string() + "\n\nЕщё нет токена?"),
              std::string::npos);
    EXPECT_EQ(r.err.back(), '\n');
    fs::remove_all(home);
}

}  // namespace
}  // namespace quarrix

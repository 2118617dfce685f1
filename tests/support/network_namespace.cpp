/*
 * Reruns the current Google Test case as a child process inside a new user and network namespace
 * made with unshare, with loopback brought up first. The marker environment variable tells the
 * child it is already inside. shell runs each command through popen with both streams captured,
 * and quoted protects the paths handed to it.
 */
#include "support/network_namespace.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quarrix::testing {

namespace {
constexpr const char* marker = "QUARRIX_IN_PRIVATE_NETWORK";

// Single quotes for sh: each embedded quote becomes '\'' so it's turns into 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

// Runs a shell command; its exit status and what it printed (both streams).
std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // -1 when popen fails or the command did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
}  // namespace

bool in_private_network() { return std::getenv(marker) != nullptr; }

void rerun_in_private_network() {
    // A trial unshare first, so a machine without namespace support skips the test instead of
    // failing it.
    if (const auto [status, output] = shell("unshare -rn sh -c 'ip link set lo up'"); status != 0) {
        GTEST_SKIP() << "cannot make a private network namespace (unshare -rn): " << output;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The path and the filter reach sh -c as $0 and $1, so the inner script never parses them as
    // text.
    const std::string command = std::string(marker) +
                                "=1 unshare -rn sh -c 'ip link set lo up && exec \"$0\" " +
                                "--gtest_filter=\"$1\"' " + quoted(self) + " " + quoted(filter);
    const auto [status, output] = shell(command);
    EXPECT_EQ(status, 0) << output;
    // A filter that matches no test still exits 0, so the child's summary must also report one
    // passed test.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace quarrix::testing

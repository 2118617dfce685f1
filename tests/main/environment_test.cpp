/*
 * Checks the readers of the program's environment: the inspector switch and port, the sessions
 * folder and the server address. ScopedEnv sets or clears one variable for each case and restores
 * the earlier value when it goes out of scope, so cases in one loop never see each other's values.
 */
#include "main/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quarrix {
namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is saved before any change so the destructor can put it back. Only the name
    // pointer is kept, so the caller's string must outlive the object.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Only the exact lower-case word turns the inspector off. Other letter cases, padding, empty or
// unset all leave it on.
TEST(Environment, InspectorIsOffOnlyForExactlyOff) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"", true},  {"off", false}, {"Off", true},
        {"OFF", true},        {"0", true}, {" off", true}, {"\xFF", true},
    };
    for (const auto& [value, enabled] : cases) {
        ScopedEnv env("QUARRIX_INSPECTOR", value);
        EXPECT_EQ(inspector_enabled(), enabled) << value.value_or("<unset>");
    }
}

// A leading plus is accepted. A leading space, trailing text, a value above 65535 or an empty
// value falls back to 4040, while 0 is returned as given.
TEST(Environment, InspectorPortFallsBackTo4040) {
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 4040}, {"4041", 4041}, {"+4041", 4041}, {" 4041", 4040},  {"4041x", 4040},
        {"65536", 4040},      {"", 4040},     {"0", 0},        {"65535", 65535},
    };
    for (const auto& [value, port] : cases) {
        ScopedEnv env("QUARRIX_INSPECTOR_PORT", value);
        EXPECT_EQ(inspector_port(), port) << value.value_or("<unset>");
    }
}

TEST(Environment, SessionsFolderIsUnderHome) {
    ScopedEnv home("HOME", "/home/someone");
    auto dir = sessions_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->string(), "/home/someone/.quarrix/sessions");
}

TEST(Environment, ServerAddressUsesTheFixedPort) {
    // Only the last five characters are checked, so any host may come before the port.
    const std::string addr = server_addr();
    EXPECT_EQ(addr.substr(addr.size() - 5), ":6565");
}

}  // namespace
}  // namespace quarrix

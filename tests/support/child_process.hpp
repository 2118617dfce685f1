// Runs a program as a child process for tests: captures its standard output and error,
// lets the test send it signals and wait for its exit with a deadline.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrix::test {

class ChildProcess {
public:
    // Starts `argv[0]` with the given arguments. `env` entries replace or add variables
    // of the test's own environment; an entry with an empty optional removes one.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send_signal(int signal);

    // The exit status, or nothing when it has not ended in time (or ended by a signal: -signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // What the child has written so far.
    std::string out() const;
    std::string err() const;

    // Waits until standard output (or error) contains `text`; false on timeout.
    bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const;
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs a program to its end (at most `timeout`) and returns its exit status and output.
struct ProcessResult {
    std::optional<int> status;
    std::string out;
    std::string err;
};
ProcessResult run_process(std::vector<std::string> argv,
                          std::map<std::string, std::optional<std::string>> env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace quarrix::test

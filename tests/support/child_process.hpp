// A program started as a child process, its standard output and error collected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarrix::testing {

class ChildProcess {
public:
    // Starts `program` with `args` (after the program name) and exactly `environment`.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment);
    // Kills the process if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number);
    // The exit status, or nothing when the process has not exited in time (or was killed
    // by a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // Waits until standard output or standard error contains `text`.
    bool wait_for_out(std::string_view text, std::chrono::milliseconds timeout);
    bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout);

    std::string out() const;
    std::string err() const;

private:
    bool wait_for(const std::string& stream, std::string_view text, std::chrono::milliseconds timeout);

    int pid_ = -1;
    bool reaped_ = false;
    int exit_status_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

}  // namespace quarrix::testing

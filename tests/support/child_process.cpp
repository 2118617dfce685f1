/*
 * Starts a program with posix_spawn, with stdin read from /dev/null and stdout and stderr piped to
 * two reader threads. The readers append to shared strings under one mutex and notify one
 * condition variable, which `wait_for_out` and `wait_for_err` wait on. The child's environment is
 * the test's own, with the caller's map applied on top. `wait` polls waitpid until a deadline,
 * caches the status and joins the readers so the captured output is complete. The destructor kills
 * an unreaped child, and `run_process` bundles start, wait, kill and capture.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

// POSIX does not require any header to declare `environ`; it is the base of the child's
// environment.
extern char** environ;

namespace quarrix::test {

// The reader threads capture a raw pointer to this State, so it must outlive them; the destructor
// joins them first. `status` stays empty until `wait` reaps the child.
struct ChildProcess::State {
    pid_t pid = -1;
    std::optional<int> status;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out, err;
    std::thread out_reader, err_reader;
};

namespace {

// Reads until EOF or an error, retrying on EINTR, and appends each chunk under the lock before
// waking waiters. EOF arrives only once every write end is closed, which includes copies inherited
// by the child's own children. This function closes the read end it was given.
void read_into(int fd, std::string& sink, std::mutex& mutex, std::condition_variable& changed) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard lock(mutex);
            sink.append(buffer, static_cast<size_t>(n));
        }
        changed.notify_all();
    }
    ::close(fd);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           std::map<std::string, std::optional<std::string>> env)
    : state_(std::make_unique<State>()) {
    // Entries without '=' are dropped. std::map sorts the names and keeps one value per name, so
    // the child gets each variable once.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // An empty optional removes the variable; removing a name that is absent does nothing.
    for (const auto& [name, value] : env) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : merged) env_strings.push_back(name + "=" + value);
    // These are pointers into `env_strings` and `argv`, which must stay alive until posix_spawn
    // returns. posix_spawn does no PATH search, so `argv[0]` must be a path.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child. Only the dup2 copies on fds 1 and 2 survive,
    // since dup2 clears the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child starts with default signal dispositions, whatever the test process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Together with the empty mask and both flags, every signal starts at its default action and
    // unblocked in the child.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&state_->pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
    // The readers start only after the parent has closed its write ends, so each read sees EOF
    // once the child side is gone.
    auto* s = state_.get();
    s->out_reader = std::thread([s, fd = out_pipe[0]] { read_into(fd, s->out, s->mutex, s->changed); });
    s->err_reader = std::thread([s, fd = err_pipe[0]] { read_into(fd, s->err, s->mutex, s->changed); });
}

// Sends SIGKILL only if no status was cached yet, then gives the child up to 10 s to be reaped; a
// successful `wait` has already joined the readers.
ChildProcess::~ChildProcess() {
    if (!state_->status) {
        ::kill(state_->pid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (state_->out_reader.joinable()) state_->out_reader.join();
    if (state_->err_reader.joinable()) state_->err_reader.join();
}

// Signals only an unreaped child, since after reaping the pid may belong to another process.
void ChildProcess::send_signal(int signal) {
    if (!state_->status) ::kill(state_->pid, signal);
}

// A zero timeout checks once. Polling is every 5 ms with WNOHANG, and a cached status returns at
// once without waitpid.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (state_->status) return state_->status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t r = ::waitpid(state_->pid, &raw, WNOHANG);
        if (r == state_->pid) {
            // For example, exit(3) gives 3 and death by SIGKILL (9) gives -9.
            state_->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            // Let the readers drain what the child wrote before it ended.
            if (state_->out_reader.joinable()) state_->out_reader.join();
            if (state_->err_reader.joinable()) state_->err_reader.join();
            return state_->status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Returns a copy under the lock because the readers may be appending concurrently.
std::string ChildProcess::out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
}

namespace {
// The predicate runs under the lock first and after each notify, searching the whole captured
// text. Text that is already present returns true at once.
bool wait_for(const std::string& sink, const std::string& text, std::mutex& mutex,
              std::condition_variable& cv, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return sink.find(text) != std::string::npos; });
}
}  // namespace

bool ChildProcess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_for(state_->out, text, state_->mutex, state_->changed, timeout);
}

bool ChildProcess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_for(state_->err, text, state_->mutex, state_->changed, timeout);
}

// Waits `timeout` for the child. On a timeout it sends SIGKILL and waits up to 10 s more, so the
// output is collected, but `status` stays empty.
ProcessResult run_process(std::vector<std::string> argv,
                          std::map<std::string, std::optional<std::string>> env,
                          std::chrono::milliseconds timeout) {
    ChildProcess child(std::move(argv), std::move(env));
    ProcessResult result;
    result.status = child.wait(timeout);
    if (!result.status) child.send_signal(SIGKILL);
    // This returns the cached status at once when the first wait succeeded.
    child.wait(std::chrono::seconds(10));
    result.out = child.out();
    result.err = child.err();
    return result;
}

}  // namespace quarrix::test

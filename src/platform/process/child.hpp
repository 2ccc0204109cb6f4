#pragma once
// Starting a child program from an argument vector (never through a shell) and
// waiting for it. Pipes are close-on-exec in this process, so no other child
// inherits them; a Child that is dropped without having been waited for is handed
// to the reaper, so it never stays a zombie.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/unique_fd.hpp"

namespace ledgerlark::platform::process {

// Where one standard stream of the child goes.
enum class Stdio { null, pipe };

struct SpawnRequest {
    // Run as given: an absolute path, or a relative one against the current
    // directory. No PATH search happens here.
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    Stdio in = Stdio::null;
    Stdio out = Stdio::null;
    Stdio err = Stdio::null;
};

struct ExitStatus {
    int code = 0;    // exit code when `signal` is 0
    int signal = 0;  // the signal that ended the child, or 0
    bool success() const { return signal == 0 && code == 0; }
    std::string describe() const;  // "exit status 3", "signal 9"
};

class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // The parent's ends of the piped streams (empty when not piped or taken).
    UniqueFd& stdin_pipe() { return in_; }
    UniqueFd& stdout_pipe() { return out_; }
    UniqueFd& stderr_pipe() { return err_; }

    // Blocks until the child ends (interrupted waits are repeated).
    std::expected<ExitStatus, std::string> wait();
    // Waits at most `limit`; nothing when the child is still running then.
    std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds limit);
    // Sends a signal to the child (no-op once it has been waited for).
    void kill(int signal);
    // Gives the child to the reaper: it runs on and is reaped when it ends.
    // The pipes stay with this object.
    void detach();

private:
    friend std::expected<Child, std::string> spawn(const SpawnRequest& request);
    std::expected<ExitStatus, std::string> reap_blocking();

    pid_t pid_ = -1;
    UniqueFd pidfd_;  // for waiting with a time-out; empty when the kernel has none
    UniqueFd in_, out_, err_;
};

// Starts the program. The child gets this process's environment and working
// directory, an empty signal mask and default signal dispositions (SIGPIPE
// included, although this process ignores it). The error is the system's text.
std::expected<Child, std::string> spawn(const SpawnRequest& request);

// The system's text for an errno value.
std::string system_error_text(int error);

}  // namespace ledgerlark::platform::process

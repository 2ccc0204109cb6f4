/*
 * Starts programs with posix_spawn from an argument vector and tracks each one in a Child. A Child
 * owns the pid, an optional pid file descriptor and the parent's ends of any pipes. spawn sets up
 * the three standard streams, closes every higher descriptor in the child and resets signal state,
 * then opens the pid file descriptor right after the spawn. wait and wait_for collect the exit
 * status and set pid_ to -1. A Child that is destroyed or assigned over while pid_ is still
 * positive is passed to reap_in_background instead.
 */
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/process/reaper.hpp"

// The process's current environment, passed unchanged to every child.
extern char** environ;

namespace ledgerlark::platform::process {
namespace {

constexpr const char* kNullDevice = "/dev/null";
// Step of the waiting loop when the kernel gives no pid file descriptor.
constexpr std::chrono::milliseconds kWaitStep{5};

// WIFSIGNALED is tested first: a child ended by signal 9 gives {code -1, signal 9}, while exit(3)
// gives {code 3, signal 0}.
ExitStatus decode(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{.code = -1, .signal = WTERMSIG(status)};
    return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
}

// Owns posix_spawn's two helper objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Both objects live for the whole spawn call, and the destructor frees them on every early
    // error return too.
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Connects one standard stream of the child; for a pipe, `parent_end` receives
// this side and `child_end` keeps the other side open until the spawn is done.
int connect_stream(SpawnSetup& setup, int target, Stdio mode, UniqueFd& parent_end, UniqueFd& child_end) {
    // Only standard input is read by the child, so a null stdin opens /dev/null read-only and a
    // null stdout or stderr opens it write-only.
    const bool child_reads = target == STDIN_FILENO;
    if (mode == Stdio::null)
        return posix_spawn_file_actions_addopen(&setup.actions, target, kNullDevice,
                                                child_reads ? O_RDONLY : O_WRONLY, 0);
    int ends[2];
    // Both ends are close-on-exec, so no later child inherits them. On failure the errno is
    // returned, and spawn turns it into text.
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    // dup2 in the child clears close-on-exec on the copy only.
    child_end = child_reads ? std::move(read_end) : std::move(write_end);
    // For stdin the child gets the read end and the parent the write end; for stdout and stderr it
    // is the other way round.
    parent_end = child_reads ? std::move(write_end) : std::move(read_end);
    // The dup2 action names child_end's descriptor number, so it must stay open until posix_spawn
    // has run. spawn keeps it in a local that closes only on return.
    return posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
}

}  // namespace

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string ExitStatus::describe() const {
    if (signal != 0) return "signal " + std::to_string(signal);
    return "exit status " + std::to_string(code);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

// detach() first hands any child still tracked here to the reaper, so assigning over a live Child
// leaves no zombie behind.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        detach();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
    }
    return *this;
}

Child::~Child() { detach(); }

void Child::detach() {
    // A pid of zero or below means there is no child, or it has already been collected, so there
    // is nothing to hand over.
    if (pid_ <= 0) return;
    reap_in_background(std::exchange(pid_, -1), std::move(pidfd_));
}

void Child::kill(int signal) {
    // After a wait pid_ is -1, so a signal is never sent to a pid the system may since have
    // reused.
    if (pid_ > 0) ::kill(pid_, signal);
}

// Clears pid_ and pidfd_ whether waitpid succeeds or fails, so this Child never waits again and
// never passes a dead pid to the reaper. EINTR just repeats the call.
std::expected<ExitStatus, std::string> Child::reap_blocking() {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int error = errno;
        pid_ = -1;
        pidfd_.reset();
        return std::unexpected(system_error_text(error));
    }
    pid_ = -1;
    pidfd_.reset();
    return decode(status);
}

std::expected<ExitStatus, std::string> Child::wait() {
    if (pid_ <= 0) return std::unexpected(std::string("no child to wait for"));
    return reap_blocking();
}

std::expected<std::optional<ExitStatus>, std::string> Child::wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::unexpected(std::string("no child to wait for"));
    // The deadline is fixed once, so a retry after EINTR waits only for the time that remains.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (pidfd_) {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{pidfd_.get(), POLLIN, 0};
            // A negative remainder becomes 0, which is a non-blocking check. The pid descriptor
            // turns readable when the child ends, so the waitpid that follows returns at once.
            const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (r > 0) break;
            // Time is up and the child is still running: pid_ is kept and an empty optional is
            // returned.
            if (r == 0) return std::optional<ExitStatus>{};
            if (errno != EINTR) return std::unexpected(system_error_text(errno));
        }
        auto status = reap_blocking();
        if (!status) return std::unexpected(status.error());
        return std::optional<ExitStatus>(*status);
    }
    // Without a pid descriptor, checks with WNOHANG every kWaitStep until the child ends or the
    // deadline passes. A result of 0 means the child is still running, and EINTR loops again.
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return std::optional<ExitStatus>(decode(status));
        }
        if (r < 0 && errno != EINTR) {
            const int error = errno;
            pid_ = -1;
            return std::unexpected(system_error_text(error));
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>{};
        std::this_thread::sleep_for(kWaitStep);
    }
}

std::expected<Child, std::string> spawn(const SpawnRequest& request) {
    SpawnSetup setup;
    // From here the Child owns the parent's pipe ends. On an early return its destructor closes
    // them, and since pid_ is still -1 nothing goes to the reaper.
    Child child;
    // The child's ends close when spawn returns, after posix_spawn has duplicated them into the
    // child.
    UniqueFd child_in, child_out, child_err;
    if (int e = connect_stream(setup, STDIN_FILENO, request.in, child.in_, child_in); e != 0)
        return std::unexpected(system_error_text(e));
    if (int e = connect_stream(setup, STDOUT_FILENO, request.out, child.out_, child_out); e != 0)
        return std::unexpected(system_error_text(e));
    if (int e = connect_stream(setup, STDERR_FILENO, request.err, child.err_, child_err); e != 0)
        return std::unexpected(system_error_text(e));

    // The child keeps 0 to 2 only: a descriptor another thread opened without
    // close-on-exec (a library's socket, say) must not reach another program.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); e != 0)
        return std::unexpected(system_error_text(e));

    // Ignored dispositions survive exec: give the child the defaults back, and an
    // empty mask whatever the calling thread blocks.
    sigset_t defaults, empty;
    // Every catchable signal goes back to its default. SIGKILL and SIGSTOP are removed because
    // their disposition cannot be changed.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // storage owns the strings that argv points into. argv[0] is the program path itself, then
    // come the request's arguments, and a null pointer ends the array as exec requires.
    std::vector<std::string> storage;
    storage.reserve(request.args.size() + 1);
    storage.push_back(request.program.string());
    for (const auto& a : request.args) storage.push_back(a);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The path is used as given, with no PATH search. posix_spawn reports its error as the return
    // value, not through errno.
    if (int e = posix_spawn(&pid, storage[0].c_str(), &setup.actions, &setup.attr, argv.data(), environ); e != 0)
        return std::unexpected(system_error_text(e));
    child.pid_ = pid;
    // Opened before anyone can reap the pid, so it cannot name another process.
    if (int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // If pidfd_open fails, pidfd_ stays empty, and both wait_for and the reaper fall back to
        // polling the pid.
        child.pidfd_.reset(fd);
    }
    return child;
}

}  // namespace ledgerlark::platform::process

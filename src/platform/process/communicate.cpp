/*
 * Drives a spawned Child's pipes in one poll loop. It writes the input in non-blocking pieces to
 * standard input while reading standard output and standard error into strings. Each pipe leaves
 * the polled set as soon as it is finished. Once no pipe is left, the child is waited for, with
 * only the remaining time when a limit was given. The optional deadline is computed once and
 * shared by every poll and by the final wait.
 */
#include "platform/process/communicate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ledgerlark::platform::process {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

using SteadyClock = std::chrono::steady_clock;

// No deadline gives -1, poll's wait-forever. A deadline already 30 ms past gives 0, so poll
// returns without blocking.
int poll_timeout(const std::optional<SteadyClock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

CommunicateError failure(CommunicateFailure kind, int error) { return {kind, system_error_text(error)}; }

}  // namespace

std::expected<Output, CommunicateError> communicate(Child& child, std::string_view input,
                                                    std::optional<std::chrono::milliseconds> limit) {
    std::optional<SteadyClock::time_point> deadline;
    if (limit) deadline = SteadyClock::now() + *limit;

    UniqueFd& in = child.stdin_pipe();
    if (in) {
        // Non-blocking, so a write takes only what the pipe has room for instead of stalling while
        // the output pipes fill up.
        const int flags = ::fcntl(in.get(), F_GETFL);
        ::fcntl(in.get(), F_SETFL, flags | O_NONBLOCK);
        // Empty input closes stdin at once, so the child reads end of file straight away.
        if (input.empty()) in.reset();
    }
    Output output;
    size_t written = 0;
    // A 64 KiB buffer on the stack, shared by both output streams.
    char buffer[kReadChunk];

    while (in || child.stdout_pipe() || child.stderr_pipe()) {
        pollfd fds[3];
        nfds_t count = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        // The slots record each pipe's index in fds, because the set shrinks as pipes close; -1
        // marks a pipe that is absent.
        if (in) in_slot = count, fds[count++] = {in.get(), POLLOUT, 0};
        if (child.stdout_pipe()) out_slot = count, fds[count++] = {child.stdout_pipe().get(), POLLIN, 0};
        if (child.stderr_pipe()) err_slot = count, fds[count++] = {child.stderr_pipe().get(), POLLIN, 0};

        const int ready = ::poll(fds, count, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure(CommunicateFailure::read, errno));
        }
        // This only happens with a deadline, since without one the timeout is -1.
        if (ready == 0) return std::unexpected(CommunicateError{CommunicateFailure::timeout, "timed out"});

        if (in_slot >= 0 && fds[in_slot].revents != 0) {
            // POLLERR means the reader is gone: the write below reports EPIPE.
            const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return std::unexpected(failure(CommunicateFailure::write, errno));
            // A partial write advances the offset, and the rest waits for the next POLLOUT.
            if (n > 0) written += static_cast<size_t>(n);
            if (written == input.size()) in.reset();
        }
        const auto drain = [&](int slot, UniqueFd& fd, std::string& sink) -> std::optional<CommunicateError> {
            if (slot < 0 || fds[slot].revents == 0) return std::nullopt;
            // A read of 0 means end of file and closes that pipe; the loop ends once all three are
            // closed. EINTR or EAGAIN just waits for the next poll.
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) sink.append(buffer, static_cast<size_t>(n));
            else if (n == 0) fd.reset();
            else if (errno != EINTR && errno != EAGAIN) return failure(CommunicateFailure::read, errno);
            return std::nullopt;
        };
        if (auto e = drain(out_slot, child.stdout_pipe(), output.out)) return std::unexpected(*e);
        if (auto e = drain(err_slot, child.stderr_pipe(), output.err)) return std::unexpected(*e);
    }

    if (deadline) {
        // The child is given only the time left before the deadline, clamped at zero.
        auto status = child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(SteadyClock::duration::zero(), *deadline - SteadyClock::now())));
        if (!status) return std::unexpected(CommunicateError{CommunicateFailure::wait, status.error()});
        if (!*status) return std::unexpected(CommunicateError{CommunicateFailure::timeout, "timed out"});
        output.status = **status;
        return output;
    }
    // Without a limit, blocks until the child ends.
    auto status = child.wait();
    if (!status) return std::unexpected(CommunicateError{CommunicateFailure::wait, status.error()});
    output.status = *status;
    return output;
}

}  // namespace ledgerlark::platform::process

#include "platform/process/reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace ledgerlark::platform::process {
namespace {

// How often children without a pid file descriptor are looked at.
constexpr int kFallbackPollMs = 200;

struct Entry {
    pid_t pid;
    UniqueFd pidfd;
};

class Reaper {
public:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this](std::stop_token stop) { run(stop); }) {}
    // At process exit: the thread is stopped and joined; children not yet ended
    // are left to the system.
    ~Reaper() {
        thread_.request_stop();
        wake();
    }

    void add(pid_t pid, UniqueFd pidfd) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(Entry{pid, std::move(pidfd)});
        }
        wake();
    }

private:
    // True when the child has been collected (or is not ours to collect).
    static bool try_reap(pid_t pid) {
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        return r == pid || (r < 0 && errno == ECHILD);
    }

    void wake() {
        const uint64_t one = 1;
        if (wake_) [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    }

    void run(const std::stop_token& stop) {
        std::vector<Entry> entries;
        while (!stop.stop_requested()) {
            {
                std::lock_guard lock(mutex_);
                for (auto& e : pending_) entries.push_back(std::move(e));
                pending_.clear();
            }
            std::erase_if(entries, [](const Entry& e) { return try_reap(e.pid); });

            std::vector<pollfd> fds;
            fds.push_back({wake_.get(), POLLIN, 0});
            bool any_without_pidfd = !wake_;
            for (const auto& e : entries) {
                if (e.pidfd) fds.push_back({e.pidfd.get(), POLLIN, 0});
                else any_without_pidfd = true;
            }
            const int timeout = any_without_pidfd ? kFallbackPollMs : -1;
            if (::poll(fds.data(), fds.size(), timeout) > 0 && (fds[0].revents & POLLIN)) {
                uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
            }
        }
    }

    UniqueFd wake_;
    std::mutex mutex_;
    std::vector<Entry> pending_;
    // Last: starts once everything it uses is there, and is joined first.
    std::jthread thread_;
};

Reaper& reaper() {
    static Reaper instance;
    return instance;
}

}  // namespace

void reap_in_background(pid_t pid, UniqueFd pidfd) {
    if (pid <= 0) return;
    reaper().add(pid, std::move(pidfd));
}

}  // namespace ledgerlark::platform::process

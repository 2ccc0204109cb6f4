#pragma once
// The program's async runtime: a task pool for command bodies and background
// loops, a blocking pool for jobs that hold their thread for long (credential
// searches, command-line logins, login watchers), detached tasks, and waits on an
// injectable Sleeper that a stop token can end. See README.md.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/runtime/periodic_timer.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/thread_pool.hpp"

namespace ledgerlark::platform::runtime {

struct RuntimeOptions {
    std::size_t max_task_threads = 64;
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
    // Jobs that wait on other services (refreshes and key tests that commands
    // start): bounded, so that slow services queue their own work and never take
    // the threads the other commands run on.
    std::size_t max_network_threads = 16;
};

class Runtime {
public:
    explicit Runtime(Sleeper& sleeper = real_sleeper(), RuntimeOptions options = {});
    // Cancels the tasks that have not started, requests stop and waits for the
    // running ones. A task that never looks at stop_token() keeps it waiting.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts `body` on the task pool; the handle gives its result.
    template <class F>
    auto spawn(F&& body) {
        return start(tasks_, std::forward<F>(body));
    }
    // Starts `body` on the blocking pool.
    template <class F>
    auto spawn_blocking(F&& body) {
        return start(blocking_, std::forward<F>(body));
    }
    // Starts `body` on the network pool with nobody waiting for it; a failure is
    // logged at WARN.
    template <class F>
    void spawn_network_detached(F&& body) {
        detached(network_, std::forward<F>(body));
    }
    // Starts `body` on the task pool with nobody waiting for it; a failure is
    // logged at WARN.
    template <class F>
    void spawn_detached(F&& body) {
        detached(tasks_, std::forward<F>(body));
    }

    // Waits `d` on the runtime's sleeper; false when the runtime is stopping.
    bool sleep_for(Duration d) { return sleeper_->sleep_for(d, stop_token()); }
    // A periodic timer on the runtime's sleeper (first tick at once).
    std::expected<PeriodicTimer, std::string> interval(Duration period) {
        return PeriodicTimer::start(*sleeper_, period);
    }

    Sleeper& sleeper() const { return *sleeper_; }
    std::stop_token stop_token() const { return stop_.get_token(); }
    void request_stop() { stop_.request_stop(); }

    PoolStats task_pool_stats() const { return tasks_.stats(); }
    PoolStats blocking_pool_stats() const { return blocking_.stats(); }
    PoolStats network_pool_stats() const { return network_.stats(); }

private:
    template <class F>
    static void detached(ThreadPool& pool, F&& body) {
        pool.submit(Job{[fn = std::decay_t<F>(std::forward<F>(body))]() mutable {
                            auto outcome = detail::run_caught<void>(fn);
                            if (!outcome) log_detached_failure(outcome.error());
                        },
                        {}});
    }
    template <class F>
    auto start(ThreadPool& pool, F&& body) {
        using Fn = std::decay_t<F>;
        using R = std::invoke_result_t<Fn&>;
        auto state = std::make_shared<detail::TaskState<R>>();
        pool.submit(Job{[state, fn = Fn(std::forward<F>(body))]() mutable {
                            state->finish(detail::run_caught<R>(fn));
                        },
                        [state] { state->finish(std::unexpected(std::string(kTaskCancelled))); }});
        return Task<R>(std::move(state));
    }
    static void log_detached_failure(const std::string& text);

    Sleeper* sleeper_;
    std::stop_source stop_;
    ThreadPool tasks_;
    ThreadPool blocking_;
    ThreadPool network_;
};

}  // namespace ledgerlark::platform::runtime

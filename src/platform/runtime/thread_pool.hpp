#pragma once
// A pool of std::thread that grows on demand: a job that finds no idle thread gets
// a new one (up to a cap), so a long job never holds up the ones behind it. Threads
// left idle for the idle time-out retire. Used twice by Runtime (task pool and
// blocking pool); not meant to be used on its own.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ledgerlark::platform::runtime {

// One unit of work. `run` is called on a pool thread; `cancel` instead of it when
// the pool shuts down before the job started. Neither may throw.
struct Job {
    std::move_only_function<void()> run;
    std::move_only_function<void()> cancel;
};

struct PoolStats {
    std::size_t threads = 0;  // live threads, busy or idle
    std::size_t idle = 0;     // threads waiting for a job
    std::size_t queued = 0;   // jobs waiting for a thread
};

class ThreadPool {
public:
    ThreadPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the job and wakes or starts a thread for it. After shutdown() began
    // the job is cancelled at once.
    void submit(Job job);
    // Stops taking jobs and cancels the queued ones; running jobs go on.
    void close();
    // close(), then waits for the running jobs and joins every thread. Idempotent.
    // Must not be called from one of the pool's own threads.
    void shutdown();
    PoolStats stats() const;

private:
    void worker_main(std::uint64_t id);
    void join_exited();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable exited_cv_;
    std::deque<Job> queue_;
    std::unordered_map<std::uint64_t, std::thread> threads_;
    std::vector<std::thread> exited_;  // threads that retired, still to be joined
    std::size_t idle_ = 0;
    std::uint64_t next_id_ = 0;
    bool stopping_ = false;
};

}  // namespace ledgerlark::platform::runtime

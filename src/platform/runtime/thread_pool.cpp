/*
 * Runs jobs on threads that are started on submit and retire after idling. submit queues a job
 * under the mutex and either wakes an idle worker or starts a new one. Each worker drains the
 * queue, then waits up to the idle time-out. On a timeout or a stop, the worker moves its own
 * std::thread into exited_ for another thread to join. close() cancels the queued jobs, and
 * shutdown() also waits for threads_ to empty and joins them.
 */
#include "platform/runtime/thread_pool.hpp"

#include <algorithm>

namespace ledgerlark::platform::runtime {

ThreadPool::ThreadPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::submit(Job job) {
    {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            // Every idle thread takes one queued job; only the surplus needs a new thread.
            if (queue_.size() > idle_ && threads_.size() < max_threads_) {
                const std::uint64_t id = next_id_++;
                threads_.emplace(id, std::thread(&ThreadPool::worker_main, this, id));
            } else {
                work_.notify_one();
            }
            lock.unlock();
            // Joins threads that retired earlier, outside the lock, so exited_ does not keep
            // growing.
            join_exited();
            return;
        }
    }
    // The pool is stopping, so the job is cancelled here, after the lock is released.
    if (job.cancel) job.cancel();
}

void ThreadPool::worker_main(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (job.run) job.run();
            job = Job{};  // release what the job holds before taking the lock again
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const bool woken = work_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) break;  // idle for the whole time-out: retire
    }
    // A thread cannot join itself, so it hands its handle to exited_ for submit or shutdown to
    // join.
    auto self = threads_.find(id);
    exited_.push_back(std::move(self->second));
    threads_.erase(self);
    exited_cv_.notify_all();
}

void ThreadPool::join_exited() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(exited_);
    }
    for (auto& t : done) t.join();
}

void ThreadPool::close() {
    std::deque<Job> cancelled;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cancelled.swap(queue_);
        work_.notify_all();
    }
    for (auto& job : cancelled)
        if (job.cancel) job.cancel();
}

void ThreadPool::shutdown() {
    close();
    {
        std::unique_lock lock(mutex_);
        exited_cv_.wait(lock, [&] { return threads_.empty(); });
    }
    join_exited();
}

PoolStats ThreadPool::stats() const {
    std::lock_guard lock(mutex_);
    return PoolStats{threads_.size(), idle_, queue_.size()};
}

}  // namespace ledgerlark::platform::runtime

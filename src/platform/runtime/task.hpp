#pragma once
// The handle of a task started on the Runtime: await() blocks the calling thread
// until the task has ended and gives its value, or the text of its failure (an
// exception that escaped the body, or cancellation at shutdown).
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ledgerlark::platform::runtime {

// Failure texts of a task.
inline constexpr std::string_view kTaskExceptionPrefix = "task raised an exception: ";
inline constexpr std::string_view kTaskUnknownException = "task raised an unknown exception";
inline constexpr std::string_view kTaskCancelled = "task cancelled: the runtime is shutting down";

template <class T>
using TaskResult = std::expected<T, std::string>;

namespace detail {

template <class T>
class TaskState {
public:
    void finish(TaskResult<T> result) {
        std::lock_guard lock(mutex_);
        if (result_) return;  // the first outcome wins
        result_.emplace(std::move(result));
        done_.notify_all();
    }
    TaskResult<T> take() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return result_.has_value(); });
        return std::move(*result_);
    }
    bool ready() const {
        std::lock_guard lock(mutex_);
        return result_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::optional<TaskResult<T>> result_;
};

// Runs the body and turns an escaping exception into its text.
template <class R, class F>
TaskResult<R> run_caught(F& body) noexcept {
    try {
        if constexpr (std::is_void_v<R>) {
            body();
            return {};
        } else {
            return TaskResult<R>(std::in_place, body());
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(kTaskExceptionPrefix) + e.what());
    } catch (...) {
        return std::unexpected(std::string(kTaskUnknownException));
    }
}

}  // namespace detail

template <class T>
class Task {
public:
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    // Blocks until the task has ended. Call once; the handle is spent afterwards.
    TaskResult<T> await() && { return state_->take(); }
    bool ready() const { return state_->ready(); }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace ledgerlark::platform::runtime

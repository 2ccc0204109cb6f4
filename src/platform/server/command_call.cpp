/*
 * Connects a handler's CommandReply to the server's Channel through one shared AnswerSlot. Every
 * copy of a reply shares a single AnswerGuard. ok() and error() set the slot, and the first set
 * wins. When the last copy goes, the guard's destructor sets the no-answer error, which is ignored
 * if an answer is already there. The Channel reads the slot either by waiting with a timeout or by
 * registering a listener that is called once.
 */
#include "platform/server/command_call.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace ledgerlark::platform::server {

namespace detail {

struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<CommandAnswer> answer;
    std::function<void(const CommandAnswer&)> listener;

    bool set(CommandAnswer a) {
        std::function<void(const CommandAnswer&)> call;
        {
            std::lock_guard lock(mutex);
            if (answer) return false;
            answer = std::move(a);
            // The listener is moved out under the lock and called after unlocking, so it runs at
            // most once and may take the slot's mutex again without deadlock.
            call = std::move(listener);
        }
        ready.notify_all();
        if (call) call(*answer);  // the answer is never replaced once set
        return true;
    }
};

// Shared by every copy of one CommandReply; its end means nobody can answer.
struct AnswerGuard {
    explicit AnswerGuard(std::shared_ptr<AnswerSlot> s) : slot(std::move(s)) {}
    AnswerGuard(const AnswerGuard&) = delete;
    AnswerGuard& operator=(const AnswerGuard&) = delete;
    std::shared_ptr<AnswerSlot> slot;
    ~AnswerGuard() { slot->set(CommandAnswer{.ok = false, .value = nullptr, .error = kNoAnswerError}); }
};

}  // namespace detail

void CommandReply::ok(nlohmann::ordered_json value) const {
    // A default-constructed reply has no guard, so the answer is dropped.
    if (!guard_) return;
    guard_->slot->set(CommandAnswer{.ok = true, .value = std::move(value), .error = {}});
}

void CommandReply::error(std::string text) const {
    if (!guard_) return;
    guard_->slot->set(CommandAnswer{.ok = false, .value = nullptr, .error = std::move(text)});
}

bool CommandReply::answered() const {
    if (!guard_) return false;
    std::lock_guard lock(guard_->slot->mutex);
    return guard_->slot->answer.has_value();
}

std::pair<CommandReply, std::shared_ptr<CommandReply::Channel>> CommandReply::open() {
    auto slot = std::make_shared<detail::AnswerSlot>();
    CommandReply reply;
    reply.guard_ = std::make_shared<detail::AnswerGuard>(slot);
    return {std::move(reply), std::make_shared<Channel>(Channel{std::move(slot)})};
}

std::optional<CommandAnswer> CommandReply::Channel::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(slot->mutex);
    if (!slot->ready.wait_for(lock, timeout, [&] { return slot->answer.has_value(); })) return std::nullopt;
    return slot->answer;
}

void CommandReply::Channel::on_answer(std::function<void(const CommandAnswer&)> listener) const {
    {
        std::lock_guard lock(slot->mutex);
        if (!slot->answer) {
            slot->listener = std::move(listener);
            return;
        }
    }
    // Called outside the lock, so the listener may use the reply or the channel without
    // deadlocking.
    listener(*slot->answer);
}

}  // namespace ledgerlark::platform::server

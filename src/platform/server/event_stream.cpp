#include "platform/server/event_stream.hpp"

#include <utility>

#include "platform/core/log.hpp"

namespace ledgerlark::platform::server {

std::optional<std::string> format_sse_event(const ServerEvent& event) {
    if (event.name.empty() || event.name.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    // dump() writes one line: line breaks inside strings are escaped.
    std::string data = event.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(event.name.size() + data.size() + 16);
    out.append("event: ").append(event.name).append("\ndata: ").append(data).append("\n\n");
    return out;
}

std::function<void()> EventQueue::unpark() {
    if (!std::exchange(parked_, false)) return {};
    return waker_;
}

void EventQueue::wake(const std::function<void()>& waker) {
    ready_.notify_all();
    // Only the one who unparked calls the waker, and the parked writer cannot go
    // away before it is woken, so the waker's target is still alive here.
    if (waker) waker();
}

void EventQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void EventQueue::push(const ServerEvent& event) {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (events_.size() >= capacity_) {
            log::get("ledgerlark_lib::server").warn("event stream fell behind by {} events; closing it", capacity_);
            closed_ = true;
            events_.clear();
        } else {
            events_.push_back(event);
        }
        waker = unpark();
    }
    wake(waker);
}

void EventQueue::close() {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waker = unpark();
    }
    wake(waker);
}

void EventQueue::nudge() {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        if (!parked_) return;
        keep_alive_due_ = true;
        waker = unpark();
    }
    wake(waker);
}

EventQueue::Wait EventQueue::take(ServerEvent& out, const std::function<void()>& park) {
    std::lock_guard lock(mutex_);
    if (closed_) return Wait::closed;
    if (!events_.empty()) {
        out = std::move(events_.front());
        events_.pop_front();
        return Wait::event;
    }
    if (keep_alive_due_) {
        keep_alive_due_ = false;
        return Wait::idle;
    }
    parked_ = true;
    park();
    return Wait::parked;
}

EventQueue::Wait EventQueue::next(std::chrono::milliseconds timeout, ServerEvent& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
    if (closed_) return Wait::closed;
    if (events_.empty()) return Wait::idle;
    out = std::move(events_.front());
    events_.pop_front();
    return Wait::event;
}

}  // namespace ledgerlark::platform::server

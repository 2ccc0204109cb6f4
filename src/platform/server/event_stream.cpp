#include "platform/server/event_stream.hpp"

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

void EventQueue::push(const ServerEvent& event) {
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
    }
    ready_.notify_all();
}

void EventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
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

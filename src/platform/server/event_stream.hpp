#pragma once
// The queue between the event source and one page's server-sent event stream.
// Events are pushed on the emitting thread and written out on the stream's
// server thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/server/event_source.hpp"

namespace ledgerlark::platform::server {

// One event in the text/event-stream form: "event: <name>\ndata: <json>\n\n".
// Nothing when the name would break the framing (a line break in it).
std::optional<std::string> format_sse_event(const ServerEvent& event);

inline constexpr std::string_view kSseKeepAlive = ": keep-alive\n\n";
inline constexpr std::string_view kSseOpened = ": open\n\n";

class EventQueue {
public:
    explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

    // Queues an event; a full queue closes the stream (the page reconnects and
    // reads everything afresh) instead of growing without bound.
    void push(const ServerEvent& event);
    // Wakes the waiting stream so that it ends.
    void close();

    enum class Wait { event, idle, closed, parked };
    // Waits up to `timeout` for an event; `out` receives it when one came.
    Wait next(std::chrono::milliseconds timeout, ServerEvent& out);

    // For a writer that must not block: the next event, `closed`, `idle` when a
    // keep-alive comment is due (see nudge), or else `parked`: then `park` has
    // run under the queue's lock and the waker runs once on the next push,
    // nudge or close.
    Wait take(ServerEvent& out, const std::function<void()>& park);
    // Asks a parked writer for a keep-alive comment.
    void nudge();
    // Called without the lock held, at most once per park.
    void set_waker(std::function<void()> waker);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ServerEvent> events_;
    std::size_t capacity_;
    bool closed_ = false;
    bool parked_ = false;
    bool keep_alive_due_ = false;
    std::function<void()> waker_;

    // Under the lock: the waker to call when a writer was parked, else nothing.
    std::function<void()> unpark();
    void wake(const std::function<void()>& waker);
};

}  // namespace ledgerlark::platform::server

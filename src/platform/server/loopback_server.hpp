#pragma once
// The one HTTP server between the pages and the native side, on 127.0.0.1 at a
// port the system picks:
//   GET  any page path      a file of the page set (unknown paths: the popup page)
//   POST /ipc/<command>     JSON argument object in, {"ok": value} or {"error": text} out
//   GET  /events            server-sent events: "event: <name>\ndata: <json>"
// Everything but the page files needs the launch token in X-Ledgerlark-Token.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/server/command_call.hpp"
#include "platform/server/event_source.hpp"
#include "platform/server/page_set.hpp"

namespace ledgerlark::platform::server {

inline constexpr const char* kCommandPathPrefix = "/ipc/";
inline constexpr const char* kEventsPath = "/events";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct ServerOptions {
    // A comment line is sent this often on an idle event stream, so that a page
    // that went away is noticed by the failing write and its thread freed.
    std::chrono::milliseconds keep_alive_interval{std::chrono::seconds(15)};
    // Request threads; each open event stream holds one, and at least two more
    // than max_event_streams are always kept.
    std::size_t worker_threads = 24;
    std::size_t max_event_streams = 8;
    // Events one stream may fall behind before it is closed.
    std::size_t max_queued_events = 256;
};

class LoopbackServer {
public:
    // Binds 127.0.0.1 on a free port, draws the launch token and starts serving
    // on a thread of its own. `pages` and `events` must outlive the server.
    static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(
        const PageSet& pages, CommandHandler handler, Executor executor, EventSource& events,
        ServerOptions options = {});

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string url() const;
    const std::string& token() const;

    // Open event streams right now.
    std::size_t active_event_streams() const;

    // Ends every event stream, answers waiting calls with a shutdown error, stops
    // accepting and joins the server threads. Called by the destructor as well.
    void stop();

    struct Impl;

private:
    explicit LoopbackServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ledgerlark::platform::server

#pragma once
// The one HTTP server between the pages and the native side, on 127.0.0.1 at a
// port the system picks:
//   GET  any page path      a file of the page set (unknown paths: the popup page)
//   POST /ipc/<command>     JSON argument object in, {"ok": value} or {"error": text} out
//   POST /shell/<family>/<operation>   a window operation, answered like a command
//   GET  /events            server-sent events: "event: <name>\ndata: <json>"
// Everything but the page files needs the launch token or a window's token in
// X-Ledgerlark-Token.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/server/command_call.hpp"
#include "platform/server/event_source.hpp"
#include "platform/server/page_set.hpp"
#include "platform/server/token_book.hpp"

namespace ledgerlark::platform::server {

inline constexpr const char* kCommandPathPrefix = "/ipc/";
inline constexpr const char* kShellPathPrefix = "/shell/";
inline constexpr const char* kEventsPath = "/events";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Limits against clients that hold connections without finishing requests, send
// huge header blocks or open connections in bulk. Every connection is served by
// one event loop, so a slow client costs its socket and buffer, never a thread.

// Header lines one request may carry; browsers send about twenty. More is
// answered 431 before the request is looked at.
inline constexpr std::size_t kMaxRequestHeaders = 64;
// What one connection may hold for its request line, headers and read buffer; a
// header block that does not fit is answered 431 and nothing more of it is kept.
inline constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
// Open connections at once. The pages use a handful; the bound keeps a flood of
// connections from taking every file descriptor of the process.
inline constexpr unsigned kMaxConnections = 2048;
// Connections the kernel queues while the loop is busy, so that a burst of
// connects waits instead of being reset.
inline constexpr unsigned kListenBacklog = 1024;

struct ServerOptions {
    // A comment line is sent this often on an idle event stream, so that a page
    // that went away is noticed by the failing write and its connection freed.
    std::chrono::milliseconds keep_alive_interval{std::chrono::seconds(15)};
    std::size_t max_event_streams = 8;
    // Events one stream may fall behind before it is closed.
    std::size_t max_queued_events = 256;
    // How long a connection may take, from its opening or its previous answer,
    // to deliver a complete request (headers and body). A drip-fed or idle
    // connection is closed after it.
    std::chrono::milliseconds request_deadline{std::chrono::seconds(20)};
    // A connection with no traffic at all for this long is closed.
    std::chrono::seconds idle_timeout{std::chrono::seconds(30)};
};

class LoopbackServer {
public:
    // Binds 127.0.0.1 on a free port, draws the launch token and starts serving
    // on a thread of its own. `pages` and `events` must outlive the server.
    // Without a shell handler every /shell/ path is an unknown command.
    static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(
        const PageSet& pages, CommandHandler handler, Executor executor, EventSource& events,
        ServerOptions options = {}, ShellHandler shell = {});

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string url() const;
    const std::string& token() const;
    // The launch token and the windows' tokens; a native window gets its own
    // with issue_window_token(label).
    TokenBook& tokens();

    // Open event streams right now.
    std::size_t active_event_streams() const;

    // Refuses new calls at once, lets the calls under way answer until
    // `answers_by`, then ends every event stream, answers the calls still
    // waiting with a shutdown error, stops accepting and joins the server
    // threads. The destructor stops without waiting.
    void stop(std::chrono::steady_clock::time_point answers_by = std::chrono::steady_clock::time_point::min());

    struct Impl;

private:
    explicit LoopbackServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ledgerlark::platform::server

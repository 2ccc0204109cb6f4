#include "platform/server/loopback_server.hpp"

#include <httplib.h>

#include <csignal>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/server/event_stream.hpp"
#include "platform/server/request_guard.hpp"
#include "platform/server/token.hpp"

namespace ledgerlark::platform::server {

namespace {

constexpr const char* kLogTarget = "ledgerlark_lib::server";
constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr const char* kJsonType = "application/json";
constexpr const char* kEventStreamType = "text/event-stream";
constexpr std::size_t kMaxCommandNameLength = 64;
// httplib matches routes with std::regex; only names already checked by
// is_command_name reach this pattern, so its input stays short.
constexpr const char* kCommandRoute = "/ipc/[A-Za-z0-9_]{1,64}";
constexpr std::chrono::milliseconds kWaitSlice{200};

constexpr const char* kUnknownCommand = "Unknown command";
constexpr const char* kInvalidJson = "Invalid JSON body: ";
constexpr const char* kShuttingDown = "Server is shutting down";
constexpr const char* kCannotStart = "Cannot start the command: ";
constexpr const char* kTooManyStreams = "Too many event streams";
constexpr const char* kMethodNotAllowed = "Method not allowed";
constexpr const char* kPageUnavailable = "Page unavailable";

const log::Logger& logger() { return log::get(kLogTarget); }

bool is_command_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxCommandNameLength) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

template <class Json>
std::string dump_json(const Json& value) {
    // Texts from other programs may hold invalid UTF-8; replace it rather than fail.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer_error(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(dump_json(nlohmann::json{{"error", text}}), kJsonType);
}

const char* default_reason(int status) {
    switch (status) {
    case 400: return "Bad request";
    case 404: return "Not found";
    case 405: return kMethodNotAllowed;
    case 413: return kBodyTooLarge;
    case 414: return "URI too long";
    default: return status >= 500 ? "Internal server error" : "Request refused";
    }
}

}  // namespace

struct LoopbackServer::Impl {
    Impl(const PageSet& p, CommandHandler h, Executor e, EventSource& ev, ServerOptions o)
        : pages(p), handler(std::move(h)), executor(std::move(e)), events(ev), options(o) {}

    const PageSet& pages;
    CommandHandler handler;
    Executor executor;
    EventSource& events;
    ServerOptions options;

    httplib::Server http;
    std::thread listener;
    GuardConfig guard;
    std::uint16_t port = 0;

    std::atomic<bool> stopping{false};
    std::once_flag stopped;
    mutable std::mutex streams_mutex;
    std::set<std::shared_ptr<EventQueue>> streams;

    httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res);
    void serve_page(const httplib::Request& req, httplib::Response& res);
    void open_event_stream(httplib::Response& res);
    void run_command(const httplib::Request& req, httplib::Response& res);
    void shutdown();
};

httplib::Server::HandlerResponse LoopbackServer::Impl::route(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    const std::string_view path = req.path;
    RequestKind kind = RequestKind::page;
    if (path.starts_with(kCommandPathPrefix)) kind = RequestKind::command;
    else if (path == kEventsPath) kind = RequestKind::events;

    const bool is_get = req.method == "GET" || req.method == "HEAD";
    bool method_ok = is_get;
    if (kind == RequestKind::command) method_ok = req.method == "POST";
    if (kind == RequestKind::events) method_ok = req.method == "GET";
    if (!method_ok) {
        res.set_header("Connection", "close");
        answer_error(res, 405, kMethodNotAllowed);
        return HR::Handled;
    }

    if (auto refusal = check_request(req, kind, guard)) {
        logger().log(log::Level::warn, "request refused",
                     {{"method", req.method}, {"status", std::to_string(refusal->status)}, {"reason", refusal->message}});
        // The body (if any) is never read, so the connection cannot carry another request.
        res.set_header("Connection", "close");
        answer_error(res, refusal->status, refusal->message);
        return HR::Handled;
    }

    switch (kind) {
    case RequestKind::page:
        serve_page(req, res);
        return HR::Handled;
    case RequestKind::events:
        open_event_stream(res);
        return HR::Handled;
    case RequestKind::command:
        if (!is_command_name(path.substr(std::string_view(kCommandPathPrefix).size()))) {
            res.set_header("Connection", "close");
            answer_error(res, 404, kUnknownCommand);
            return HR::Handled;
        }
        return HR::Unhandled;  // httplib reads the capped body, then run_command
    }
    return HR::Unhandled;
}

void LoopbackServer::Impl::serve_page(const httplib::Request& req, httplib::Response& res) {
    const PageFile* file = pages.find(req.path);
    if (!file) file = pages.fallback();
    if (!file) {
        answer_error(res, 404, default_reason(404));
        return;
    }
    auto bytes = brotli_decompress(file->brotli_bytes);
    if (!bytes) {
        logger().log(log::Level::error, "page file cannot be decoded", {{"error", bytes.error()}});
        answer_error(res, 500, kPageUnavailable);
        return;
    }
    res.status = 200;
    res.set_content(std::move(*bytes), file->content_type.c_str());
}

void LoopbackServer::Impl::open_event_stream(httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>(options.max_queued_events);
    {
        std::lock_guard lock(streams_mutex);
        if (stopping.load() || streams.size() >= options.max_event_streams) {
            answer_error(res, 503, stopping.load() ? kShuttingDown : kTooManyStreams);
            return;
        }
        streams.insert(queue);
    }
    std::weak_ptr<EventQueue> weak = queue;
    const std::uint64_t subscription = events.subscribe([weak](const ServerEvent& event) {
        if (auto q = weak.lock()) q->push(event);
    });
    logger().debug("event stream opened");

    // The releaser runs when httplib is done with the response, on the request's
    // own thread; a Response may be copied, so it must act only once.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto release = [this, queue, subscription, released](bool) {
        if (released->exchange(true)) return;
        events.unsubscribe(subscription);
        std::lock_guard lock(streams_mutex);
        streams.erase(queue);
        logger().debug("event stream closed");
    };

    const auto interval = options.keep_alive_interval;
    auto opened = std::make_shared<bool>(false);
    res.status = 200;
    res.set_chunked_content_provider(
        kEventStreamType,
        [this, queue, interval, opened](std::size_t, httplib::DataSink& sink) {
            if (stopping.load()) {
                sink.done();
                return true;
            }
            // A first line at once, so that the page sees the stream open now
            // rather than with the first event.
            if (!*opened) {
                *opened = true;
                return sink.write(kSseOpened.data(), kSseOpened.size());
            }
            ServerEvent event;
            std::string text;
            switch (queue->next(interval, event)) {
            case EventQueue::Wait::closed:
                sink.done();
                return true;
            case EventQueue::Wait::idle:
                text = kSseKeepAlive;
                break;
            case EventQueue::Wait::event:
                if (auto formatted = format_sse_event(event)) {
                    text = std::move(*formatted);
                } else {
                    logger().log(log::Level::warn, "event with an unusable name dropped");
                    return true;
                }
                break;
            }
            // A page that went away makes the write fail; returning false ends the
            // stream and frees this thread.
            if (!sink.is_writable()) return false;
            return sink.write(text.data(), text.size());
        },
        release);
}

void LoopbackServer::Impl::run_command(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.path.substr(std::string_view(kCommandPathPrefix).size());
    nlohmann::json args;
    try {
        args = nlohmann::json::parse(req.body);
    } catch (const nlohmann::json::exception& e) {
        answer_error(res, 400, std::string(kInvalidJson) + e.what());
        return;
    }

    auto [reply, channel] = CommandReply::open();
    auto unknown = std::make_shared<std::atomic<bool>>(false);
    logger().debug("command {}", name);

    try {
        executor([handler = handler, call = CommandCall{name, std::move(args), reply}, unknown]() mutable {
            const CommandReply answer = call.reply;
            const std::string called = call.name;
            try {
                if (!handler(std::move(call))) {
                    unknown->store(true);
                    answer.error(std::string(kUnknownCommand) + ": " + called);
                }
            } catch (const std::exception& e) {
                answer.error(e.what());
            } catch (...) {
                answer.error(kNoAnswerError);
            }
        });
    } catch (const std::exception& e) {
        answer_error(res, 503, std::string(kCannotStart) + e.what());
        return;
    }
    // Only the task holds the reply now: if it is dropped unanswered, the guard answers.
    reply = CommandReply{};

    std::optional<CommandAnswer> answer;
    while (!(answer = channel->wait_for(kWaitSlice))) {
        if (stopping.load()) {
            answer_error(res, 503, kShuttingDown);
            return;
        }
    }
    if (answer->ok) {
        res.status = 200;
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["ok"] = std::move(answer->value);
        res.set_content(dump_json(body), kJsonType);
    } else if (unknown->load()) {
        answer_error(res, 404, answer->error);
    } else {
        answer_error(res, answer->error == kNoAnswerError ? 500 : 200, answer->error);
    }
}

void LoopbackServer::Impl::shutdown() {
    std::call_once(stopped, [this] {
        stopping.store(true);
        {
            std::lock_guard lock(streams_mutex);
            for (const auto& queue : streams) queue->close();
        }
        http.stop();
        if (listener.joinable()) listener.join();
        logger().info("server on port {} stopped", port);
    });
}

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(
    const PageSet& pages, CommandHandler handler, Executor executor, EventSource& events, ServerOptions options) {
    if (!handler || !executor) return std::unexpected(std::string("the server needs a command handler and an executor"));
    // A page that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto token = generate_launch_token();
    if (!token) return std::unexpected(token.error());

    auto impl = std::make_unique<Impl>(pages, std::move(handler), std::move(executor), events, options);
    Impl* self = impl.get();
    // Open event streams each hold a thread; keep some for commands and pages.
    const std::size_t threads = std::max(options.worker_threads, options.max_event_streams + 2);
    self->http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    self->http.set_default_headers({{"Cache-Control", "no-store"}, {"Content-Security-Policy", kContentSecurityPolicy}});
    self->http.set_payload_max_length(kMaxCommandBodyBytes);
    self->http.set_tcp_nodelay(true);
    self->http.set_pre_routing_handler(
        [self](const httplib::Request& req, httplib::Response& res) { return self->route(req, res); });
    self->http.Post(kCommandRoute,
                    [self](const httplib::Request& req, httplib::Response& res) { self->run_command(req, res); });
    // Answers httplib makes itself (413, 400, ...) still get a JSON error body.
    self->http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) answer_error(res, res.status, default_reason(res.status));
    });
    self->http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer_error(res, 500, default_reason(500));
    });

    const int port = self->http.bind_to_any_port(kLoopbackAddress);
    if (port <= 0 || port > 65535) return std::unexpected(std::string("cannot bind a port on 127.0.0.1"));
    self->port = static_cast<std::uint16_t>(port);
    self->guard = GuardConfig{
        .host = fmt::format("{}:{}", kLoopbackAddress, port),
        .origin = fmt::format("http://{}:{}", kLoopbackAddress, port),
        .token = std::move(*token),
    };
    auto listen_ended = std::make_shared<std::atomic<bool>>(false);
    self->listener = std::thread([self, listen_ended] {
        self->http.listen_after_bind();
        listen_ended->store(true);
    });
    // httplib's stop() does nothing until its accept loop runs, so a stop right
    // after start would otherwise leave the loop running for good.
    while (!self->http.is_running() && !listen_ended->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!self->http.is_running()) {
        self->listener.join();
        return std::unexpected(std::string("the server on 127.0.0.1 did not start"));
    }
    logger().info("server listening on {}", self->guard.origin);
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { impl_->shutdown(); }

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url() const { return impl_->guard.origin; }

const std::string& LoopbackServer::token() const { return impl_->guard.token; }

std::size_t LoopbackServer::active_event_streams() const {
    std::lock_guard lock(impl_->streams_mutex);
    return impl_->streams.size();
}

void LoopbackServer::stop() { impl_->shutdown(); }

}  // namespace ledgerlark::platform::server

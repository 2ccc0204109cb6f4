#include "platform/server/loopback_server.hpp"

#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/log.hpp"
#include "platform/json/nesting.hpp"
#include "platform/server/event_stream.hpp"
#include "platform/server/request_guard.hpp"
#include "platform/server/token.hpp"

namespace ledgerlark::platform::server {

struct EventStreamState;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "ledgerlark_lib::server";
constexpr const char* kJsonType = "application/json";
constexpr const char* kEventStreamType = "text/event-stream";
constexpr std::size_t kMaxCommandNameLength = 64;
// Bytes of an event stream handed to the library per read.
constexpr std::size_t kStreamBlockBytes = 4096;
// File descriptors kept for everything but connections (database, logs, pipes).
constexpr rlim_t kSpareDescriptors = 256;
// How long stop() lets the answers it made reach their clients.
constexpr std::chrono::seconds kShutdownGrace{2};
constexpr std::chrono::milliseconds kLongestTick{1000};
constexpr std::chrono::milliseconds kShortestTick{10};
// A refused request's connection is closed while its client may still be
// sending the body; closed outright, the socket would answer that with a reset,
// and a client that meets the reset while sending never reads the refusal. So the
// socket is kept open for a while after the library lets it go, its write side
// shut, and what still arrives is read and dropped ("lingering close").
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = std::size_t(16) << 20;
constexpr std::size_t kMaxLingering = 32;  // beyond that, closed at once as before
constexpr std::chrono::milliseconds kLingerTick{20};

constexpr const char* kUnknownCommand = "Unknown command";
constexpr const char* kInvalidJson = "Invalid JSON body: ";
constexpr const char* kTooDeep = "Invalid JSON body: nested deeper than {} levels";
constexpr const char* kShuttingDown = "Server is shutting down";
constexpr const char* kCannotStart = "Cannot start the command: ";
constexpr const char* kTooManyStreams = "Too many event streams";
constexpr const char* kTooManyHeaders = "Request header fields too large: too many header lines";
constexpr const char* kMethodNotAllowed = "Method not allowed";
constexpr const char* kPageUnavailable = "Page unavailable";
constexpr const char* kNotFound = "Not found";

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

std::string error_body(std::string_view text) { return dump_json(nlohmann::json{{"error", text}}); }

void add_common_headers(MHD_Response* response, const char* content_type) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
}

// How long the connection has been waiting for its next complete request.
struct Track {
    int fd = -1;
    Clock::time_point since;
    bool reading = true;
    bool cut = false;
    // Set by the library's thread when a refusal closes the connection.
    std::atomic<bool> linger{false};
    // The event stream this connection carries, once it is subscribed.
    std::weak_ptr<EventStreamState> stream;
};

Track* track_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Track*>(info->socket_context) : nullptr;
}

MHD_Result queue(MHD_Connection* connection, unsigned status, std::string body, const char* content_type,
                 bool close = false) {
    auto* held = new std::string(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        held->size(), held->data(), +[](void* p) { delete static_cast<std::string*>(p); }, held);
    if (!response) {
        delete held;
        return MHD_NO;
    }
    add_common_headers(response, content_type);
    // A refused request's body is never read, so the connection cannot carry another.
    if (close) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        if (Track* t = track_of(connection)) t->linger = true;
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queue_error(MHD_Connection* connection, unsigned status, std::string_view text, bool close = false) {
    return queue(connection, status, error_body(text), kJsonType, close);
}


struct PreparedAnswer {
    unsigned status = 200;
    std::string body;
};

// One command or shell call from its dispatch to its answer. The connection is
// suspended while it waits; whoever finds it suspended resumes it.
struct PendingCall {
    explicit PendingCall(MHD_Connection* c) : connection(c) {}
    MHD_Connection* connection;
    std::mutex mutex;
    bool suspended = false;
    std::optional<PreparedAnswer> answer;

    void deliver(PreparedAnswer prepared) {
        bool resume = false;
        {
            std::lock_guard lock(mutex);
            if (answer) return;
            answer = std::move(prepared);
            resume = std::exchange(suspended, false);
        }
        if (resume) MHD_resume_connection(connection);
    }
};

PreparedAnswer prepare_answer(const CommandAnswer& answer, bool unknown) {
    if (answer.ok) {
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["ok"] = answer.value;
        return {200, dump_json(body)};
    }
    if (unknown) return {404, error_body(answer.error)};
    return {answer.error == kNoAnswerError ? 500u : 200u, error_body(answer.error)};
}

// Runs one call's handler on the executor; a false return or a throw still answers.
template <class Handler, class Call>
void run_call(const Handler& handler, Call call, const std::string& called, std::atomic<bool>& unknown) {
    const CommandReply answer = call.reply;
    try {
        if (!handler(std::move(call))) {
            unknown.store(true);
            answer.error(std::string(kUnknownCommand) + ": " + called);
        }
    } catch (const std::exception& e) {
        answer.error(e.what());
    } catch (...) {
        answer.error(kNoAnswerError);
    }
}

struct RequestState {
    RequestKind kind = RequestKind::page;
    std::string name;       // command name, or the shell family
    std::string operation;  // shell operation
    Caller caller;
    std::string body;
    std::shared_ptr<PendingCall> call;
};

}  // namespace

struct LoopbackServer::Impl {
    Impl(const PageSet& p, CommandHandler h, ShellHandler sh, Executor e, EventSource& ev, ServerOptions o,
         std::string token)
        : pages(p), handler(std::move(h)), shell(std::move(sh)), executor(std::move(e)), events(ev), options(o),
          tokens(std::move(token)) {}

    const PageSet& pages;
    CommandHandler handler;
    ShellHandler shell;
    Executor executor;
    EventSource& events;
    ServerOptions options;
    TokenBook tokens;

    MHD_Daemon* daemon = nullptr;
    GuardConfig guard;
    std::uint16_t port = 0;

    std::atomic<bool> stopping{false};
    std::once_flag stopped;
    mutable std::mutex mutex;  // everything below
    std::condition_variable changed;
    std::set<std::shared_ptr<PendingCall>> calls;
    std::set<std::shared_ptr<EventStreamState>> streams;
    std::vector<std::uint64_t> retired_subscriptions;
    std::set<Track*> tracks;
    struct Lingering {
        int fd;
        Clock::time_point until;
        std::size_t dropped = 0;
    };
    std::vector<Lingering> lingering;
    bool housekeeper_done = false;
    std::thread housekeeper;

    MHD_Result on_request(MHD_Connection* c, const char* url, const char* method, const char* upload,
                          std::size_t* upload_size, void** state);
    MHD_Result begin(MHD_Connection* c, std::string_view path, std::string_view method, RequestState& state);
    MHD_Result finish_upload(MHD_Connection* c, RequestState& state);
    MHD_Result send_answer(MHD_Connection* c, RequestState& state);
    MHD_Result serve_page(MHD_Connection* c, std::string_view path);
    MHD_Result open_event_stream(MHD_Connection* c);
    void retire(const std::shared_ptr<EventStreamState>& stream);
    std::vector<std::shared_ptr<EventStreamState>> take_hung_up_streams();
    static void end_streams(const std::vector<std::shared_ptr<EventStreamState>>& ended);
    void on_completed(RequestState* state, MHD_Connection* c);
    void request_received(MHD_Connection* c);
    void keep_house();
    void linger(const Track& track);
    void drain(std::vector<Lingering>& sockets);
    void shutdown(Clock::time_point answers_by);
};

struct EventStreamState {
    EventStreamState(LoopbackServer::Impl& s, MHD_Connection* c, std::size_t capacity)
        : server(s), connection(c), queue(capacity) {}
    LoopbackServer::Impl& server;
    MHD_Connection* connection;
    EventQueue queue;
    std::uint64_t subscription = 0;
    bool opened = false;
    std::string out;  // text taken from the queue, not yet handed on
    std::size_t out_pos = 0;

    // Called by the library when the socket can take more; never blocks.
    ssize_t read(char* buffer, std::size_t max) {
        while (out_pos >= out.size()) {
            out.clear();
            out_pos = 0;
            // A first line at once, so that the page sees the stream open now
            // rather than with the first event.
            if (!opened) {
                opened = true;
                out = kSseOpened;
                break;
            }
            ServerEvent event;
            switch (queue.take(event, [this] { MHD_suspend_connection(connection); })) {
            case EventQueue::Wait::closed: return MHD_CONTENT_READER_END_OF_STREAM;
            case EventQueue::Wait::parked: return 0;
            case EventQueue::Wait::idle: out = kSseKeepAlive; break;
            case EventQueue::Wait::event:
                if (auto formatted = format_sse_event(event)) out = std::move(*formatted);
                else logger().log(log::Level::warn, "event with an unusable name dropped");
                break;
            }
        }
        const std::size_t n = std::min(max, out.size() - out_pos);
        std::memcpy(buffer, out.data() + out_pos, n);
        out_pos += n;
        return static_cast<ssize_t>(n);
    }
};

namespace {

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
                          std::size_t value_size) {
    static_cast<RequestView*>(cls)->headers.emplace_back(std::string_view(key, key_size),
                                                         std::string_view(value ? value : "", value ? value_size : 0));
    return MHD_YES;
}

}  // namespace

MHD_Result LoopbackServer::Impl::on_request(MHD_Connection* c, const char* url, const char* method,
                                            const char* upload, std::size_t* upload_size, void** slot) {
    auto* state = static_cast<RequestState*>(*slot);
    if (!state) {
        state = new RequestState;
        *slot = state;
        return begin(c, url ? url : "", method ? method : "", *state);
    }
    if (state->call) return send_answer(c, *state);
    if (*upload_size > 0) {
        // The guard has checked Content-Length, and the library delivers no more.
        if (state->body.size() + *upload_size > kMaxCommandBodyBytes) {
            *upload_size = 0;
            return queue_error(c, 413, kBodyTooLarge, true);
        }
        state->body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    return finish_upload(c, *state);
}

void LoopbackServer::Impl::request_received(MHD_Connection* c) {
    std::lock_guard lock(mutex);
    if (Track* t = track_of(c)) t->reading = false;
}

MHD_Result LoopbackServer::Impl::begin(MHD_Connection* c, std::string_view path, std::string_view method,
                                       RequestState& state) {
    if (stopping.load()) {
        request_received(c);
        return queue_error(c, 503, kShuttingDown, true);
    }
    // The library has kept the header block within kConnectionMemoryBytes; the
    // number of lines is bounded here, before any of them is looked at.
    if (MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr) > static_cast<int>(kMaxRequestHeaders)) {
        request_received(c);
        logger().log(log::Level::warn, "request refused", {{"status", "431"}, {"reason", kTooManyHeaders}});
        return queue_error(c, 431, kTooManyHeaders, true);
    }

    RequestKind kind = RequestKind::page;
    if (path.starts_with(kCommandPathPrefix)) kind = RequestKind::command;
    else if (path.starts_with(kShellPathPrefix)) kind = RequestKind::shell;
    else if (path == kEventsPath) kind = RequestKind::events;
    state.kind = kind;

    const bool posts = kind == RequestKind::command || kind == RequestKind::shell;
    bool method_ok = method == "GET" || method == "HEAD";
    if (posts) method_ok = method == "POST";
    if (kind == RequestKind::events) method_ok = method == "GET";
    if (!method_ok) {
        request_received(c);
        return queue_error(c, 405, kMethodNotAllowed, true);
    }

    RequestView view;
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, collect_header, &view);
    auto admitted = check_request(view, kind, guard);
    if (!admitted) {
        request_received(c);
        logger().log(log::Level::warn, "request refused",
                     {{"method", std::string(method)},
                      {"status", std::to_string(admitted.error().status)},
                      {"reason", admitted.error().message}});
        return queue_error(c, static_cast<unsigned>(admitted.error().status), admitted.error().message, true);
    }
    state.caller = std::move(*admitted);

    switch (kind) {
    case RequestKind::page: request_received(c); return serve_page(c, path);
    case RequestKind::events: request_received(c); return open_event_stream(c);
    case RequestKind::command:
        state.name = path.substr(std::string_view(kCommandPathPrefix).size());
        if (!is_command_name(state.name)) {
            request_received(c);
            return queue_error(c, 404, kUnknownCommand, true);
        }
        return MHD_YES;  // the body follows
    case RequestKind::shell: {
        const std::string_view rest = path.substr(std::string_view(kShellPathPrefix).size());
        const auto slash = rest.find('/');
        if (slash != std::string_view::npos) {
            state.name = rest.substr(0, slash);
            state.operation = rest.substr(slash + 1);
        }
        if (!shell || !is_command_name(state.name) || !is_command_name(state.operation)) {
            request_received(c);
            return queue_error(c, 404, kUnknownCommand, true);
        }
        return MHD_YES;
    }
    }
    return MHD_NO;
}

MHD_Result LoopbackServer::Impl::finish_upload(MHD_Connection* c, RequestState& state) {
    request_received(c);
    if (!json::nesting_within(state.body))
        return queue_error(c, 400, fmt::format(kTooDeep, json::kMaxJsonDepth));
    nlohmann::json args;
    try {
        args = nlohmann::json::parse(state.body);
    } catch (const nlohmann::json::exception& e) {
        return queue_error(c, 400, std::string(kInvalidJson) + e.what());
    }
    std::string().swap(state.body);

    auto pending = std::make_shared<PendingCall>(c);
    {
        std::lock_guard lock(mutex);
        if (stopping.load()) return queue_error(c, 503, kShuttingDown, true);
        calls.insert(pending);
    }
    state.call = pending;

    auto [reply, channel] = CommandReply::open();
    auto unknown = std::make_shared<std::atomic<bool>>(false);
    // The answer is written out on the thread that gives it, not on the loop.
    channel->on_answer([pending, unknown](const CommandAnswer& answer) {
        pending->deliver(prepare_answer(answer, unknown->load()));
    });

    std::function<void()> task;
    if (state.kind == RequestKind::command) {
        logger().debug("command {}", state.name);
        task = [handler = handler, call = CommandCall{state.name, std::move(args), reply}, unknown]() mutable {
            const std::string called = call.name;
            run_call(handler, std::move(call), called, *unknown);
        };
    } else {
        logger().debug("shell {}/{}", state.name, state.operation);
        task = [handler = shell,
                call = ShellCall{state.name, state.operation, std::move(args), state.caller, reply}, unknown]() mutable {
            const std::string called = call.family + "/" + call.operation;
            run_call(handler, std::move(call), called, *unknown);
        };
    }
    try {
        executor(std::move(task));
    } catch (const std::exception& e) {
        pending->deliver(PreparedAnswer{503, error_body(std::string(kCannotStart) + e.what())});
    }
    // Only the task holds the reply now: if it is dropped unanswered, the guard answers.
    reply = CommandReply{};

    {
        std::lock_guard lock(pending->mutex);
        if (!pending->answer) {
            pending->suspended = true;
            MHD_suspend_connection(c);
            return MHD_YES;
        }
    }
    return send_answer(c, state);
}

MHD_Result LoopbackServer::Impl::send_answer(MHD_Connection* c, RequestState& state) {
    PreparedAnswer answer;
    {
        std::lock_guard lock(state.call->mutex);
        if (!state.call->answer) return MHD_YES;  // woken without an answer: wait on
        answer = std::move(*state.call->answer);
        state.call->answer = PreparedAnswer{};  // answered; later deliveries are ignored
    }
    return queue(c, answer.status, std::move(answer.body), kJsonType);
}

MHD_Result LoopbackServer::Impl::serve_page(MHD_Connection* c, std::string_view path) {
    const PageFile* file = pages.find(path);
    if (!file) file = pages.fallback();
    if (!file) return queue_error(c, 404, kNotFound);
    auto bytes = brotli_decompress(file->brotli_bytes);
    if (!bytes) {
        logger().log(log::Level::error, "page file cannot be decoded", {{"error", bytes.error()}});
        return queue_error(c, 500, kPageUnavailable);
    }
    return queue(c, 200, std::move(*bytes), file->content_type.c_str());
}

MHD_Result LoopbackServer::Impl::open_event_stream(MHD_Connection* c) {
    auto stream = std::make_shared<EventStreamState>(*this, c, options.max_queued_events);
    std::vector<std::shared_ptr<EventStreamState>> hung_up;
    bool refused = false;
    {
        std::lock_guard lock(mutex);
        // Slots of streams whose page has gone are freed before anyone is refused.
        if (!stopping.load() && streams.size() >= options.max_event_streams) hung_up = take_hung_up_streams();
        refused = stopping.load() || streams.size() >= options.max_event_streams;
        if (!refused) streams.insert(stream);
    }
    end_streams(hung_up);
    if (refused) return queue_error(c, 503, stopping.load() ? kShuttingDown : kTooManyStreams);
    stream->queue.set_waker([c] { MHD_resume_connection(c); });
    std::weak_ptr<EventStreamState> weak = stream;
    stream->subscription = events.subscribe([weak](const ServerEvent& event) {
        if (auto s = weak.lock()) s->queue.push(event);
    });
    {
        // Only a subscribed stream is looked at for a closed socket, so that the
        // subscription it retires is the real one.
        std::lock_guard lock(mutex);
        if (Track* t = track_of(c)) t->stream = stream;
    }
    logger().debug("event stream opened");

    auto* holder = new std::shared_ptr<EventStreamState>(stream);
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kStreamBlockBytes,
        +[](void* cls, std::uint64_t, char* buffer, std::size_t max) -> ssize_t {
            return (*static_cast<std::shared_ptr<EventStreamState>*>(cls))->read(buffer, max);
        },
        holder,
        +[](void* cls) {
            auto* held = static_cast<std::shared_ptr<EventStreamState>*>(cls);
            (*held)->server.retire(*held);
            delete held;
        });
    if (!response) {
        retire(stream);
        delete holder;
        return MHD_NO;
    }
    add_common_headers(response, kEventStreamType);
    const MHD_Result queued = MHD_queue_response(c, 200, response);
    MHD_destroy_response(response);
    return queued;
}

void LoopbackServer::Impl::retire(const std::shared_ptr<EventStreamState>& stream) {
    // The connection is gone: nothing may wake it again. The subscription ends on
    // the housekeeping thread, away from the library's own locks.
    stream->queue.set_waker(nullptr);
    stream->queue.close();
    std::lock_guard lock(mutex);
    if (streams.erase(stream) > 0) {
        retired_subscriptions.push_back(stream->subscription);
        logger().debug("event stream closed");
    }
    changed.notify_all();
}

// Under the mutex. A stream waiting for its next event writes nothing, so the
// library would notice a page that closed its connection only at the next
// keep-alive comment, and the stream would hold its slot and subscription until
// then. A socket whose peer has hung up is seen at once with poll(); such
// streams leave the set here and their subscriptions are retired. Descriptors
// are safe to poll: closed connections leave `tracks` before theirs is closed.
std::vector<std::shared_ptr<EventStreamState>> LoopbackServer::Impl::take_hung_up_streams() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<EventStreamState>> owners;
    for (Track* t : tracks) {
        auto s = t->stream.lock();
        if (!s || t->fd < 0 || !streams.contains(s)) continue;
        fds.push_back(pollfd{.fd = t->fd, .events = POLLRDHUP, .revents = 0});
        owners.push_back(std::move(s));
    }
    std::vector<std::shared_ptr<EventStreamState>> gone;
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return gone;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        streams.erase(owners[i]);
        retired_subscriptions.push_back(owners[i]->subscription);
        gone.push_back(std::move(owners[i]));
    }
    if (!gone.empty()) {
        logger().debug("{} event stream(s) closed by their page", gone.size());
        changed.notify_all();
    }
    return gone;
}

// Without the mutex (closing wakes the stream's connection): each ends its
// response, and the library then closes the connection.
void LoopbackServer::Impl::end_streams(const std::vector<std::shared_ptr<EventStreamState>>& ended) {
    for (const auto& s : ended) s->queue.close();
}

void LoopbackServer::Impl::on_completed(RequestState* state, MHD_Connection* c) {
    std::lock_guard lock(mutex);
    if (state && state->call) calls.erase(state->call);
    if (Track* t = track_of(c)) {
        t->reading = true;
        t->since = Clock::now();
    }
    changed.notify_all();
}

void LoopbackServer::Impl::keep_house() {
    const auto tick = std::clamp(std::min(options.keep_alive_interval, options.request_deadline / 4), kShortestTick,
                                 kLongestTick);
    auto last_keep_alive = Clock::now();
    std::unique_lock lock(mutex);
    while (!housekeeper_done) {
        changed.wait_for(lock, lingering.empty() ? tick : std::min(tick, kLingerTick));
        const auto hung_up = take_hung_up_streams();
        std::vector<std::uint64_t> ended;
        ended.swap(retired_subscriptions);
        std::vector<std::shared_ptr<EventStreamState>> nudged;
        const auto now = Clock::now();
        if (now - last_keep_alive >= options.keep_alive_interval) {
            last_keep_alive = now;
            nudged.assign(streams.begin(), streams.end());
        }
        // A request not complete within the deadline: shutting the socket down
        // makes the loop see the end of the stream and close it. Closed
        // connections leave `tracks` before their descriptor is closed.
        for (Track* t : tracks) {
            if (t->reading && !t->cut && now - t->since > options.request_deadline) {
                t->cut = true;
                ::shutdown(t->fd, SHUT_RDWR);
            }
        }
        std::vector<Lingering> draining;
        draining.swap(lingering);
        lock.unlock();
        end_streams(hung_up);
        for (auto id : ended) events.unsubscribe(id);
        for (auto& s : nudged) s->queue.nudge();
        drain(draining);
        lock.lock();
        lingering.insert(lingering.end(), draining.begin(), draining.end());
    }
    for (const auto& l : lingering) ::close(l.fd);
    lingering.clear();
}

// Called with the mutex held, as the library lets the connection go and before it
// closes its descriptor: a copy of the descriptor keeps the socket open.
void LoopbackServer::Impl::linger(const Track& track) {
    if (!track.linger || track.fd < 0 || housekeeper_done || lingering.size() >= kMaxLingering) return;
    const int fd = ::fcntl(track.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);  // the answer is written; the client sees its end
    lingering.push_back({fd, Clock::now() + kLingerTime});
    changed.notify_all();
}

// Reads and drops what the lingering sockets received; closes those whose client
// closed, that failed, or that have lingered or dropped enough.
void LoopbackServer::Impl::drain(std::vector<Lingering>& sockets) {
    const auto now = Clock::now();
    char buffer[65536];
    std::erase_if(sockets, [&](Lingering& l) {
        bool done = now >= l.until;
        while (!done) {
            const ssize_t n = ::recv(l.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                l.dropped += std::size_t(n);
                done = l.dropped >= kLingerBytes;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        if (done) ::close(l.fd);
        return done;
    });
}

void LoopbackServer::Impl::shutdown(Clock::time_point answers_by) {
    std::call_once(stopped, [this, answers_by] {
        std::vector<std::shared_ptr<PendingCall>> waiting;
        std::vector<std::shared_ptr<EventStreamState>> open;
        {
            // From here a new call is refused; the calls under way answer and
            // their answers are written out (on_completed) until the deadline.
            std::unique_lock lock(mutex);
            stopping.store(true);
            changed.wait_until(lock, answers_by, [this] { return calls.empty(); });
            waiting.assign(calls.begin(), calls.end());
            open.assign(streams.begin(), streams.end());
        }
        for (auto& s : open) s->queue.close();
        for (auto& call : waiting) call->deliver(PreparedAnswer{503, error_body(kShuttingDown)});
        {
            // Let those answers and stream ends reach their clients before the
            // connections are closed.
            std::unique_lock lock(mutex);
            changed.wait_for(lock, kShutdownGrace, [this] { return calls.empty() && streams.empty(); });
        }
        if (daemon) MHD_stop_daemon(daemon);
        daemon = nullptr;
        {
            std::lock_guard lock(mutex);
            housekeeper_done = true;
            changed.notify_all();
        }
        if (housekeeper.joinable()) housekeeper.join();
        for (auto id : retired_subscriptions) events.unsubscribe(id);
        retired_subscriptions.clear();
        logger().info("server on port {} stopped", port);
    });
}

namespace {

// Raises the soft descriptor limit (often 1024, kept low for select()) so that
// the connection limit can be reached; the loop uses epoll.
unsigned connection_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxConnections / 8;
    const rlim_t wanted = kMaxConnections + kSpareDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return kMaxConnections;
    return static_cast<unsigned>(std::max<rlim_t>(limit.rlim_cur / 2, limit.rlim_cur - std::min(limit.rlim_cur, kSpareDescriptors)));
}

void library_log(void*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view line(text);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    logger().debug("http: {}", line);
}

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(
    const PageSet& pages, CommandHandler handler, Executor executor, EventSource& events, ServerOptions options,
    ShellHandler shell) {
    if (!handler || !executor) return std::unexpected(std::string("the server needs a command handler and an executor"));
    // A page that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto token = generate_launch_token();
    if (!token) return std::unexpected(token.error());

    auto impl = std::make_unique<Impl>(pages, std::move(handler), std::move(shell), std::move(executor), events,
                                       options, std::move(*token));
    Impl* self = impl.get();

    // The socket is bound and listening before the loop starts, so the guard
    // knows its port before the first request can arrive.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return std::unexpected(fmt::format("cannot open a socket: {}", std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;  // the system picks
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, static_cast<int>(kListenBacklog)) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string error = std::strerror(errno);
        ::close(listener);
        return std::unexpected("cannot bind a port on 127.0.0.1: " + error);
    }
    self->port = ntohs(address.sin_port);
    self->guard = GuardConfig{
        .host = fmt::format("127.0.0.1:{}", self->port),
        .origin = fmt::format("http://127.0.0.1:{}", self->port),
        .tokens = &self->tokens,
    };

    const auto access = +[](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                            const char* upload, std::size_t* upload_size, void** state) {
        return static_cast<Impl*>(cls)->on_request(c, url, method, upload, upload_size, state);
    };
    const auto completed = +[](void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
        auto* request = static_cast<RequestState*>(*state);
        static_cast<Impl*>(cls)->on_completed(request, c);
        delete request;
        *state = nullptr;
    };
    const auto connection_event = +[](void* cls, MHD_Connection* c, void** socket_context,
                                      MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<Impl*>(cls);
        std::lock_guard lock(server->mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto* track = new Track{info ? info->connect_fd : -1, Clock::now()};
            *socket_context = track;
            server->tracks.insert(track);
        } else if (auto* track = static_cast<Track*>(*socket_context)) {
            server->linger(*track);
            server->tracks.erase(track);
            delete track;
            *socket_context = nullptr;
        }
    };

    const unsigned idle_seconds = static_cast<unsigned>(std::max<long long>(1, options.idle_timeout.count()));
    self->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, access,
        self, MHD_OPTION_EXTERNAL_LOGGER, library_log, nullptr, MHD_OPTION_LISTEN_SOCKET, listener,
        MHD_OPTION_CONNECTION_LIMIT, connection_limit(), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
        MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, MHD_OPTION_NOTIFY_COMPLETED, completed, self,
        MHD_OPTION_NOTIFY_CONNECTION, connection_event, self, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (!self->daemon) {
        ::close(listener);
        return std::unexpected(std::string("cannot start the server on 127.0.0.1"));
    }
    self->housekeeper = std::thread([self] { self->keep_house(); });
    logger().info("server listening on {}", self->guard.origin);
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { impl_->shutdown(Clock::time_point::min()); }

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url() const { return impl_->guard.origin; }

const std::string& LoopbackServer::token() const { return impl_->tokens.launch_token(); }

TokenBook& LoopbackServer::tokens() { return impl_->tokens; }

std::size_t LoopbackServer::active_event_streams() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->streams.size();
}

void LoopbackServer::stop(Clock::time_point answers_by) { impl_->shutdown(answers_by); }

}  // namespace ledgerlark::platform::server

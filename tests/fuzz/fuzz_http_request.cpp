// Raw bytes sent to a running loopback server: the library's request parsing,
// the header limits, the request guard, the body reading, the command and shell
// routes and the event streams. "@HOST@", "@ORIGIN@" and "@TOKEN@" in the input
// become the server's own values, so that inputs can get past the guard.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/server/loopback_server.hpp"

using namespace ledgerlark::platform::server;

namespace {

std::string brotli(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

class NoEvents final : public EventSource {
public:
    std::uint64_t subscribe(EventListener listener) override {
        std::lock_guard lock(mutex_);
        listeners_.emplace_back(++next_, std::move(listener));
        return next_;
    }
    void unsubscribe(std::uint64_t id) override {
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
    }
    void emit() {
        std::lock_guard lock(mutex_);
        for (auto& [id, listener] : listeners_) listener(ServerEvent{"provider-data-updated", nullptr});
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::vector<std::pair<std::uint64_t, EventListener>> listeners_;
};

// Two worker threads, as the program's task pool would run the calls.
class Pool {
public:
    Pool() {
        for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { run(); });
    }
    Executor executor() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ready_.notify_one();
        };
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
};

struct Fixture {
    MapPageSet pages{{{"/index.html", PageFile{brotli("<!doctype html><html><body></body></html>"),
                                               "text/html; charset=utf-8"}},
                      {"/assets/broken.js", PageFile{"not brotli", "text/javascript"}}},
                     "/index.html"};
    NoEvents events;
    Pool pool;
    std::unique_ptr<LoopbackServer> server;

    Fixture() {
        auto started = LoopbackServer::start(
            pages,
            [](CommandCall call) {
                if (call.name == "unknown") return false;
                call.reply.ok(call.args);
                return true;
            },
            pool.executor(), events,
            ServerOptions{.keep_alive_interval = std::chrono::milliseconds(50),
                          .request_deadline = std::chrono::milliseconds(500)},
            [](ShellCall call) {
                call.reply.ok(call.caller.kind == Caller::Kind::window ? call.caller.label : "launch");
                return true;
            });
        if (!started) std::abort();
        server = std::move(*started);
        (void)server->tokens().issue_window_token("popup");
    }
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture();  // lives as long as the process
    std::string request(reinterpret_cast<const char*>(data), size);
    replace_all(request, "@HOST@", "127.0.0.1:" + std::to_string(fixture->server->port()));
    replace_all(request, "@ORIGIN@", fixture->server->url());
    replace_all(request, "@TOKEN@", fixture->server->token());

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(fixture->server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        fixture->events.emit();
        // An open event stream never ends by itself: read what comes for a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
    ::close(fd);
    return 0;
}

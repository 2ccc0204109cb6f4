#pragma once
// A real LoopbackServer on 127.0.0.1 with a recording command handler, a thread
// executor, an in-memory event source and a small page set, plus two clients:
// libcurl for ordinary requests and a raw socket for byte-exact ones.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/server/loopback_server.hpp"
#include "platform/server/request_guard.hpp"
#include "support/files.hpp"

namespace ledgerlark::test {

using platform::server::CommandCall;
using platform::server::EventListener;
using platform::server::EventSource;
using platform::server::Executor;
using platform::server::kTokenHeader;
using platform::server::LoopbackServer;
using platform::server::MapPageSet;
using platform::server::PageFile;
using platform::server::ServerEvent;
using platform::server::ServerOptions;

inline std::string brotli(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Runs each task on a new thread, remembering which threads it made.
class ThreadExecutor {
public:
    ~ThreadExecutor() { join(); }
    Executor executor() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, task = std::move(task)] {
                {
                    std::lock_guard inner(mutex_);
                    ids_.insert(std::this_thread::get_id());
                }
                task();
            });
        };
    }
    bool made(std::thread::id id) {
        std::lock_guard lock(mutex_);
        return ids_.contains(id);
    }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::set<std::thread::id> ids_;
};

class FakeEventSource final : public EventSource {
public:
    std::uint64_t subscribe(EventListener listener) override {
        std::lock_guard lock(mutex_);
        listeners_[++next_] = std::move(listener);
        return next_;
    }
    void unsubscribe(std::uint64_t id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }
    void emit(const std::string& name, nlohmann::json payload) {
        std::lock_guard lock(mutex_);
        for (auto& [id, listener] : listeners_) listener(ServerEvent{name, payload});
    }
    std::size_t listeners() {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, EventListener> listeners_;
};

struct HttpReply {
    long status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string curl_error;

    bool has_header(const std::string& name) const { return headers.contains(name); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct HttpRequest {
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes a default
    std::optional<std::string> body;
};

inline HttpReply http(std::uint16_t port, const HttpRequest& request) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + request.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        std::string line(data, n);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
            static_cast<HttpReply*>(out)->headers.emplace(name, value);
        }
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) reply.curl_error = curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

// A plain TCP connection to the server, for byte-exact or unfinished requests;
// -1 when the connect fails.
inline int raw_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline const std::string kIndexHtml = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
inline const std::string kScript = "console.log('pages');\n";

class ServerTest : public ::testing::Test {
protected:
    // What a test's command handler does; the default echoes the arguments.
    std::function<bool(CommandCall)> on_command = [](CommandCall call) {
        call.reply.ok(nlohmann::json{{"name", call.name}, {"args", call.args}});
        return true;
    };

    void SetUp() override { start({}); }
    void TearDown() override {
        server.reset();
        threads.join();
    }

    void start(ServerOptions options) {
        server.reset();
        pages = std::make_unique<MapPageSet>(
            std::map<std::string, PageFile, std::less<>>{
                {"/index.html", PageFile{brotli(kIndexHtml), "text/html; charset=utf-8"}},
                {"/assets/index.js", PageFile{brotli(kScript), "text/javascript; charset=utf-8"}},
                {"/assets/broken.css", PageFile{"not brotli at all", "text/css"}},
            },
            "/index.html");
        auto started = LoopbackServer::start(
            *pages,
            [this](CommandCall call) {
                ++commands_run;
                {
                    std::lock_guard lock(mutex);
                    handler_thread = std::this_thread::get_id();
                }
                return on_command(std::move(call));
            },
            threads.executor(), events, options);
        ASSERT_TRUE(started.has_value()) << started.error();
        server = std::move(*started);
    }

    std::uint16_t port() const { return server->port(); }
    std::string host_header() const { return "Host: 127.0.0.1:" + std::to_string(port()); }
    std::string origin_header() const { return "Origin: " + server->url(); }
    std::string token_header() const { return std::string(kTokenHeader) + ": " + server->token(); }

    // A command call as the pages make it.
    HttpReply call(const std::string& name, const std::string& body) {
        return http(port(), HttpRequest{.method = "POST", .path = "/ipc/" + name,
                                        .headers = {origin_header(), token_header(), "Content-Type: application/json"},
                                        .body = body});
    }

    std::mutex mutex;
    std::thread::id handler_thread;
    std::atomic<int> commands_run{0};
    ThreadExecutor threads;
    FakeEventSource events;
    std::unique_ptr<MapPageSet> pages;
    std::unique_ptr<LoopbackServer> server;
};

}  // namespace ledgerlark::test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/server/event_stream.hpp"
#include "server_fixture.hpp"

namespace ledgerlark::platform::server {
using namespace ledgerlark::test;
namespace {

// Reads /events with libcurl on its own thread until told to stop.
class StreamReader {
public:
    StreamReader(std::uint16_t port, std::vector<std::string> headers) {
        thread_ = std::thread([this, port, headers = std::move(headers)] {
            CURL* curl = curl_easy_init();
            std::string url = "http://127.0.0.1:" + std::to_string(port) + "/events";
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_slist* list = nullptr;
            for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* self) -> size_t {
                auto* reader = static_cast<StreamReader*>(self);
                std::lock_guard lock(reader->mutex_);
                if (reader->stop_) return 0;
                reader->text_.append(data, n);
                return n;
            });
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* self) -> size_t {
                auto* reader = static_cast<StreamReader*>(self);
                std::lock_guard lock(reader->mutex_);
                reader->headers_.append(data, n);
                return n;
            });
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
            curl_easy_perform(curl);
            curl_slist_free_all(list);
            curl_easy_cleanup(curl);
        });
    }
    ~StreamReader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::string headers() {
        std::lock_guard lock(mutex_);
        return headers_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::string headers_;
    bool stop_ = false;
    std::thread thread_;
};

class EventStreamTest : public ServerTest {
protected:
    void SetUp() override { start(ServerOptions{.keep_alive_interval = std::chrono::milliseconds(50)}); }
    std::vector<std::string> stream_headers() { return {token_header()}; }
};

TEST_F(EventStreamTest, EventsArriveInOrderWithTheirPayloads) {
    StreamReader reader(port(), stream_headers());
    ASSERT_TRUE(eventually([&] { return reader.text().starts_with(": open\n\n"); }));
    events.emit("provider-data-updated", nullptr);
    events.emit("auto-detect-results", nlohmann::json{{"anthropic", true}, {"kimi", true}});
    events.emit("cli-login-timeout", "codex\nline two");
    const std::string expected =
        "event: provider-data-updated\ndata: null\n\n"
        "event: auto-detect-results\ndata: {\"anthropic\":true,\"kimi\":true}\n\n"
        "event: cli-login-timeout\ndata: \"codex\\nline two\"\n\n";
    ASSERT_TRUE(eventually([&] {
        std::string t = reader.text();
        std::string events_only;
        // Drop the comment lines (open, keep-alive) between the events.
        for (std::size_t pos = 0; pos < t.size();) {
            auto end = t.find("\n\n", pos);
            if (end == std::string::npos) break;
            std::string block = t.substr(pos, end + 2 - pos);
            if (!block.starts_with(":")) events_only += block;
            pos = end + 2;
        }
        return events_only == expected;
    })) << reader.text();
    EXPECT_NE(reader.headers().find("text/event-stream"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return reader.text().find(": keep-alive\n\n") != std::string::npos; }));
}

// A stream opened on a plain socket: the descriptor once ": open" has arrived,
// or -1 with what came instead (a refusal's status line).
int open_raw_stream(std::uint16_t port, const std::string& headers, std::string* seen_out = nullptr) {
    int fd = raw_connect(port);
    if (fd < 0) return -1;
    const std::string request = "GET /events HTTP/1.1\r\n" + headers + "\r\n";
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    timeval wait{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string seen;
    char buffer[512];
    while (seen.find(": open") == std::string::npos) {
        const bool refused = seen.size() >= 12 && !seen.starts_with("HTTP/1.1 200");
        const ssize_t n = refused ? 0 : ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (seen_out) *seen_out = seen;
            ::close(fd);
            return -1;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return fd;
}

TEST_F(EventStreamTest, ClientThatGoesAwayFreesItsThread) {
    const int fd = open_raw_stream(port(), host_header() + "\r\n" + token_header() + "\r\n");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(server->active_event_streams(), 1u);
    EXPECT_EQ(events.listeners(), 1u);
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return server->active_event_streams() == 0 && events.listeners() == 0; }));
    // The freed thread serves again.
    EXPECT_EQ(call("get_settings", "{}").status, 200);
}

TEST_F(EventStreamTest, AClosedStreamsSlotIsFreeAtOnce) {
    // The default keep-alive (15 s): no comment is written in this test, so only
    // the closed sockets themselves can free the slots.
    start(ServerOptions{.max_event_streams = 2});
    const std::string headers = host_header() + "\r\n" + token_header() + "\r\n";
    for (int round = 0; round < 4; ++round) {
        std::string refusal;
        const int a = open_raw_stream(port(), headers, &refusal);
        const int b = open_raw_stream(port(), headers, &refusal);
        ASSERT_GE(a, 0) << "round " << round << ": " << refusal;
        ASSERT_GE(b, 0) << "round " << round << ": " << refusal;
        // The slots are full while both are open.
        const int c = open_raw_stream(port(), headers, &refusal);
        EXPECT_LT(c, 0);
        EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503")) << refusal;
        ::close(a);
        ::close(b);
    }
    // Their subscriptions end without waiting for a keep-alive comment.
    EXPECT_TRUE(eventually([&] { return server->active_event_streams() == 0 && events.listeners() == 0; },
                           std::chrono::seconds(3)));
}

TEST_F(EventStreamTest, StreamsBeyondTheLimitAreRefusedAndStopEndsTheRest) {
    start(ServerOptions{.keep_alive_interval = std::chrono::milliseconds(50), .max_event_streams = 1});
    StreamReader first(port(), stream_headers());
    ASSERT_TRUE(eventually([&] { return server->active_event_streams() == 1; }));
    auto second = http(port(), HttpRequest{.path = "/events", .headers = stream_headers()});
    EXPECT_EQ(second.status, 503);
    server->stop();
    EXPECT_EQ(server->active_event_streams(), 0u);
}

TEST(EventStreamFormat, NamesThatWouldBreakTheFramingAreRefused) {
    EXPECT_FALSE(format_sse_event(ServerEvent{"a\ndata: forged", nullptr}).has_value());
    EXPECT_FALSE(format_sse_event(ServerEvent{"", nullptr}).has_value());
    EXPECT_EQ(format_sse_event(ServerEvent{"alert-fired", nullptr}), "event: alert-fired\ndata: null\n\n");
}

TEST(EventQueueLimit, OverflowClosesTheStream) {
    EventQueue queue(2);
    for (int i = 0; i < 3; ++i) queue.push(ServerEvent{"e", i});
    ServerEvent out;
    EXPECT_EQ(queue.next(std::chrono::milliseconds(1), out), EventQueue::Wait::closed);
}

}  // namespace
}  // namespace ledgerlark::platform::server

#include <poll.h>

#include "platform/json/nesting.hpp"
#include "server_fixture.hpp"

namespace ledgerlark::platform::server {
using namespace ledgerlark::test;
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(ServerTest, DeeplyNestedBodiesAreRefusedBeforeTheHandler) {
    struct Case {
        const char* label;
        std::string body;
        long status;
    };
    const std::vector<Case> cases = {
        {"at the limit", R"({"settings":)" + nested(json::kMaxJsonDepth - 1) + "}", 200},
        {"brackets inside a text", R"({"settings":")" + std::string(5000, '[') + R"("})", 200},
        {"one level over", R"({"settings":)" + nested(json::kMaxJsonDepth) + "}", 400},
        {"sixty thousand deep", R"({"settings":)" + nested(60000) + "}", 400},
        {"deep and unclosed", std::string(100000, '{'), 400},
    };
    for (const auto& c : cases) {
        const int before = commands_run.load();
        auto reply = call("save_settings", c.body);
        EXPECT_EQ(reply.status, c.status) << c.label << " " << reply.curl_error;
        if (c.status == 400) {
            EXPECT_EQ(reply.json()["error"], "Invalid JSON body: nested deeper than 64 levels") << c.label;
            EXPECT_EQ(commands_run.load(), before) << c.label;
        }
    }
}

TEST_F(ServerTest, HeaderBlocksOverTheLimitsAre431AndRunNothing) {
    auto with_extra = [&](std::size_t lines, std::size_t value_size) {
        std::vector<std::string> headers = {origin_header(), token_header(), "Content-Type: application/json"};
        for (std::size_t i = 0; i < lines; ++i)
            headers.push_back("X-Extra-" + std::to_string(i) + ": " + std::string(value_size, 'v'));
        return http(port(), HttpRequest{.method = "POST", .path = "/ipc/get_settings", .headers = headers, .body = "{}"});
    };
    auto many = with_extra(kMaxRequestHeaders, 1);
    EXPECT_EQ(many.status, 431) << many.curl_error;
    EXPECT_EQ(many.json()["error"], "Request header fields too large: too many header lines");
    EXPECT_EQ(many.header("cache-control"), "no-store");
    auto large = with_extra(2, kConnectionMemoryBytes);
    EXPECT_EQ(large.status, 431) << large.curl_error;
    EXPECT_EQ(commands_run.load(), 0);
    // A usual header block still gets through.
    EXPECT_EQ(with_extra(30, 100).status, 200);
}

// Clients that never finish a request: some drip a header line now and then,
// some send nothing at all. They hold sockets, not the server.
class SlowClients {
public:
    SlowClients(std::uint16_t port, std::size_t dripping, std::size_t idle, std::chrono::milliseconds every) {
        const std::string start = "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (std::size_t i = 0; i < dripping + idle; ++i) {
            const int fd = raw_connect(port);
            if (fd < 0) continue;
            if (i < dripping) {
                (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                dripping_.push_back(fd);
            } else {
                idle_.push_back(fd);
            }
        }
        dripper_ = std::thread([this, every] {
            for (int n = 0; !stop_.load(); ++n) {
                const std::string line = "X-Drip-" + std::to_string(n) + ": a\r\n";
                for (int fd : dripping_) (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(every);
            }
        });
    }
    ~SlowClients() {
        stop_ = true;
        dripper_.join();
        for (int fd : dripping_) ::close(fd);
        for (int fd : idle_) ::close(fd);
    }
    std::size_t held() const { return dripping_.size() + idle_.size(); }
    // True when the server has closed this dripping connection.
    bool closed_by_server(std::size_t i) const {
        pollfd p{dripping_[i], POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char byte;
        return ::recv(dripping_[i], &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    std::vector<int> dripping_;
    std::vector<int> idle_;
    std::atomic<bool> stop_{false};
    std::thread dripper_;
};

TEST_F(ServerTest, DripFedAndIdleConnectionsDoNotHoldUpACommand) {
    SlowClients slow(port(), 60, 60, std::chrono::milliseconds(200));
    ASSERT_EQ(slow.held(), 120u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Answered while every slow client still holds its connection (the client's
    // 20 s time-out is the only bound here, not a speed check).
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("get_settings", "{}").status, 200);
    EXPECT_EQ(commands_run.load(), 3);
}

TEST_F(ServerTest, ARequestNotCompleteWithinTheDeadlineIsClosed) {
    start(ServerOptions{.request_deadline = std::chrono::milliseconds(300)});
    SlowClients slow(port(), 1, 0, std::chrono::milliseconds(50));
    EXPECT_TRUE(eventually([&] { return slow.closed_by_server(0); }));
    EXPECT_EQ(commands_run.load(), 0);
    EXPECT_EQ(call("get_settings", "{}").status, 200);
}

}  // namespace
}  // namespace ledgerlark::platform::server

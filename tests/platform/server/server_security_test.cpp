#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/server/token.hpp"
#include "server_fixture.hpp"

namespace ledgerlark::platform::server {
using namespace ledgerlark::test;
namespace {

struct Refused {
    const char* label;
    HttpRequest request;
    long status;
};

TEST_F(ServerTest, RefusedRequestsRunNothing) {
    const std::string json = "Content-Type: application/json";
    const std::string other_port_origin =
        "Origin: http://127.0.0.1:" + std::to_string(port() == 65535 ? 1 : port() + 1);
    const std::string wrong_token = std::string(kTokenHeader) + ": " + std::string(64, '0');
    const std::string short_token = std::string(kTokenHeader) + ": " + server->token().substr(0, 63);
    const std::string big(kMaxCommandBodyBytes + 1, ' ');

    const std::vector<Refused> cases = {
        {"no token", {"POST", "/ipc/get_settings", {origin_header(), json}, "{}"}, 401},
        {"wrong token", {"POST", "/ipc/get_settings", {origin_header(), wrong_token, json}, "{}"}, 401},
        {"token prefix", {"POST", "/ipc/get_settings", {origin_header(), short_token, json}, "{}"}, 401},
        {"two tokens", {"POST", "/ipc/get_settings", {origin_header(), token_header(), token_header(), json}, "{}"}, 401},
        {"host evil.test", {"POST", "/ipc/get_settings", {"Host: evil.test", origin_header(), token_header(), json}, "{}"}, 403},
        {"host localhost", {"POST", "/ipc/get_settings", {"Host: localhost:" + std::to_string(port()), origin_header(), token_header(), json}, "{}"}, 403},
        {"foreign origin", {"POST", "/ipc/get_settings", {"Origin: https://evil.test", token_header(), json}, "{}"}, 403},
        {"other loopback port", {"POST", "/ipc/get_settings", {other_port_origin, token_header(), json}, "{}"}, 403},
        {"null origin", {"POST", "/ipc/get_settings", {"Origin: null", token_header(), json}, "{}"}, 403},
        {"no origin", {"POST", "/ipc/get_settings", {token_header(), json}, "{}"}, 403},
        {"text/plain", {"POST", "/ipc/get_settings", {origin_header(), token_header(), "Content-Type: text/plain"}, "{}"}, 415},
        {"form", {"POST", "/ipc/get_settings", {origin_header(), token_header(), "Content-Type: application/x-www-form-urlencoded"}, "{}"}, 415},
        {"body over cap", {"POST", "/ipc/get_settings", {origin_header(), token_header(), json}, big}, 413},
        {"chunked body", {"POST", "/ipc/get_settings", {origin_header(), token_header(), json, "Transfer-Encoding: chunked"}, "{}"}, 411},
        {"GET a command", {"GET", "/ipc/get_settings", {origin_header(), token_header()}, std::nullopt}, 405},
        {"preflight", {"OPTIONS", "/ipc/get_settings", {"Origin: https://evil.test", "Access-Control-Request-Method: POST"}, std::nullopt}, 405},
        {"events without token", {"GET", "/events", {}, std::nullopt}, 401},
        {"events from other port", {"GET", "/events", {other_port_origin, token_header()}, std::nullopt}, 403},
        {"page for evil.test", {"GET", "/index.html", {"Host: evil.test"}, std::nullopt}, 403},
    };
    for (const auto& c : cases) {
        auto reply = http(port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.label << " " << reply.curl_error;
        EXPECT_TRUE(reply.json().contains("error")) << c.label << ": " << reply.body;
        EXPECT_EQ(reply.header("cache-control"), "no-store") << c.label;
        EXPECT_EQ(reply.header("content-security-policy"), kContentSecurityPolicy) << c.label;
        for (const auto& [name, value] : reply.headers)
            EXPECT_FALSE(name.starts_with("access-control-")) << c.label << ": " << name;
    }
    EXPECT_EQ(commands_run.load(), 0);
    EXPECT_EQ(events.listeners(), 0u);
    // The server is still fine afterwards.
    EXPECT_EQ(call("get_settings", "{}").status, 200);
}

// A client still sending a body over the cap when the refusal comes, as a busy
// or slow one is: the socket lingers, so its sends do not meet a reset (on which a
// client such as libcurl gives up without reading the answer), and the refusal
// is there to read.
TEST_F(ServerTest, AClientStillSendingAnOverCapBodyCanReadTheRefusal) {
    const int fd = raw_connect(port());
    ASSERT_GE(fd, 0);
    const std::string chunk(64 << 10, 'x');
    const std::string head = "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\n" + origin_header() + "\r\n" + token_header() +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(64 * chunk.size()) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    // The refusal is written and the library lets the connection go meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL), ssize_t(chunk.size()))
            << "chunk " << i << ": " << std::strerror(errno);
    char answer[256] = {};
    ASSERT_GT(::recv(fd, answer, sizeof answer - 1, 0), 0) << std::strerror(errno);
    EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 413")) << answer;
    ::close(fd);
    EXPECT_EQ(commands_run.load(), 0);
}

TEST_F(ServerTest, AcceptedAnswersCarryNoStoreAndThePolicy) {
    std::vector<HttpReply> replies = {
        call("get_settings", "{}"),
        http(port(), HttpRequest{.path = "/index.html"}),
        http(port(), HttpRequest{.method = "POST", .path = "/ipc/get_settings",
                                 .headers = {origin_header(), token_header(), "Content-Type: application/json; charset=UTF-8"},
                                 .body = "{}"}),
    };
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("cache-control"), "no-store");
        EXPECT_EQ(reply.header("content-security-policy"), kContentSecurityPolicy);
        for (const auto& [name, value] : reply.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
    }
}

TEST(LaunchToken, IsFreshHexOf256Bits) {
    auto a = generate_launch_token();
    auto b = generate_launch_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(constant_time_equals(*a, *a));
    EXPECT_FALSE(constant_time_equals(*a, *b));
    EXPECT_FALSE(constant_time_equals(*a, a->substr(1)));
}

}  // namespace
}  // namespace ledgerlark::platform::server

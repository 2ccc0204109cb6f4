/*
 * Tests the curl-backed HTTP client against local FakeService instances, and the pure helpers
 * with_query and follow_redirect. client_for builds a client from a given environment so proxy
 * variables take effect. plain_client uses one shared environment without proxies. The tests cover
 * query encoding, header checks before sending, redirect rules for methods, bodies and
 * credentials, proxy choice, timeouts and broken replies, the reply size limit, and concurrent
 * use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/http/curl_client.hpp"
#include "platform/http/redirect.hpp"
#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::http {
namespace {

using test::Fault;
using test::FakeService;
using test::Reply;
using namespace std::chrono_literals;

std::shared_ptr<Client> client_for(const platform::Environment& env, std::chrono::milliseconds timeout = 5s) {
    auto c = make_curl_client(env, {std::string(kDefaultUserAgent), timeout});
    EXPECT_TRUE(c.has_value());
    return *c;
}

std::shared_ptr<Client> plain_client(std::chrono::milliseconds timeout = 5s) {
    // The static keeps a single no-proxy environment for the whole process, which every plain
    // client is built from.
    static const auto env = test::no_proxy_environment();
    return client_for(env, timeout);
}

TEST(HttpQuery, EncodesPairsInOrder) {
    struct Case {
        std::string url;
        HeaderList query;
        std::string expected;
    };
    const Case cases[] = {
        {"http://h/p", {}, "http://h/p"},
        {"http://h/p", {{"start_date", "2025-06-01"}, {"end_date", "2025-06-17"}},
         "http://h/p?start_date=2025-06-01&end_date=2025-06-17"},
        {"http://h/p?a=1", {{"b", "x y&z=/"}}, "http://h/p?a=1&b=x%20y%26z%3D%2F"},
        {"http://h/p#frag", {{"k", "é~._-"}}, "http://h/p?k=%C3%A9~._-#frag"},
    };
    // Values are percent-encoded except unreserved characters such as ~ . _ -. Pairs are appended
    // with & after an existing query and placed before any fragment.
    for (const auto& c : cases) EXPECT_EQ(with_query(c.url, c.query), c.expected) << c.url;
}

TEST(HttpClient, SendsRequestAndReadsFinalReply) {
    FakeService service;
    // The reply body contains an invalid byte, which the client turns into U+FFFD, as the body
    // check below shows.
    service.on("POST", "/v1/thing", Reply::json(201, "{\"ok\":true,\"bad\":\"\xff\"}", {{"X-Rate", "42"}}));
    auto client = plain_client();
    Request req{"POST", service.base_url() + "/v1/thing", {{"Authorization", "Bearer k"}, {"X-Tab", "a\tb"}},
                {{"q", "1 2"}}, std::string("{\"a\":1}")};
    auto res = client->send(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, 201);
    // Header lookup ignores case: the reply sent X-Rate and it is found as x-rate.
    EXPECT_EQ(res->header("x-rate"), "42");
    EXPECT_EQ(res->body, "{\"ok\":true,\"bad\":\"\xEF\xBF\xBD\"}");
    EXPECT_FALSE(res->body_error);

    auto log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].query, "q=1%202");
    EXPECT_EQ(log[0].body, "{\"a\":1}");
    EXPECT_EQ(log[0].header("User-Agent"), "Ledgerlark/0.1");
    // A tab inside a header value is allowed, unlike the control bytes refused in the next test.
    EXPECT_EQ(log[0].header("X-Tab"), "a\tb");
    // The POST body is sent without an Expect header.
    EXPECT_FALSE(log[0].has_header("Expect"));
}

TEST(HttpClient, RequestUserAgentReplacesDefault) {
    FakeService service;
    service.on("GET", "/", Reply::text(200, "ok"));
    // A User-Agent given in the request replaces the client's default instead of being sent
    // alongside it.
    auto res = plain_client()->send({"GET", service.base_url() + "/", {{"User-Agent", "custom/1"}}});
    ASSERT_TRUE(res.has_value());
    auto log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("User-Agent"), "custom/1");
}

TEST(HttpClient, RefusesControlBytesInHeaderValuesBeforeSending) {
    FakeService service;
    service.on("GET", "/", Reply::text(200, "ok"));
    auto client = plain_client();
    // CR, LF, NUL, DEL and other control bytes each cause refusal; the fake receiving no request
    // at all shows the check happens before sending.
    const std::string values[] = {"sk-abc\r\nX-Injected: 1", "sk\nabc", std::string("a\0b", 3), "a\x7f", "a\x01"};
    for (const std::string& value : values) {
        auto res = client->send({"GET", service.base_url() + "/", {{"x-api-key", value}}});
        ASSERT_FALSE(res.has_value());
        EXPECT_EQ(res.error().find("sk"), std::string::npos) << "error text must not echo the value";
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClient, CrossOriginRedirectDropsCredentialHeaders) {
    FakeService target;
    FakeService origin;
    target.on("GET", "/landing", Reply::text(200, "landed", {{"X-Final", "1"}}));
    origin.on("GET", "/start", Reply{302, {{"Location", target.base_url() + "/landing"}, {"X-First", "1"}}, ""});
    Request req{"GET", origin.base_url() + "/start",
                {{"Authorization", "Bearer secret"}, {"x-api-key", "k"}, {"X-Session", "s"}, {"X-Plain", "p"}}};
    // credential_headers adds X-Session to the headers dropped on a cross-origin hop, besides
    // Authorization and x-api-key, which are dropped without being listed.
    req.credential_headers = {"X-Session"};
    auto res = plain_client()->send(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "landed");
    // Only the final response's headers.
    EXPECT_TRUE(res->header("X-Final"));
    // Headers of the intermediate 302 are not merged into the result.
    EXPECT_FALSE(res->header("X-First"));

    auto first = origin.requests();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].header("Authorization"), "Bearer secret");
    auto second = target.requests();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].has_header("Authorization"));
    EXPECT_FALSE(second[0].has_header("x-api-key"));
    EXPECT_FALSE(second[0].has_header("X-Session"));
    // Headers that are not credentials still follow the redirect.
    EXPECT_EQ(second[0].header("X-Plain"), "p");
}

TEST(HttpClient, SameOriginRedirectKeepsCredentialAndStopsAfterTen) {
    FakeService service;
    service.on("GET", "/a", Reply{307, {{"Location", "/b"}}, ""});
    service.on("GET", "/b", Reply::text(200, "b"));
    service.on("GET", "/loop", Reply{302, {{"Location", "/loop"}}, ""});
    auto client = plain_client();
    auto res = client->send({"GET", service.base_url() + "/a", {{"Authorization", "Bearer k"}}});
    ASSERT_TRUE(res.has_value());
    auto log = service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].header("Authorization"), "Bearer k");

    service.clear_requests();
    auto loop = client->send({"GET", service.base_url() + "/loop"});
    EXPECT_FALSE(loop.has_value());
    // The eleventh Location is not followed, and the send fails instead of looping.
    EXPECT_EQ(service.requests().size(), 11u);  // the first request and ten redirects
}

TEST(HttpRedirect, PolicyCases) {
    const UrlOrigin https_origin{"https", "api.example.com", 443};
    Hop hop{"https://api.example.com/x", "POST", "body", {{"Authorization", "a"}, {"Content-Type", "t"}}, true, false};

    // From https, a redirect to plain http or to another scheme is refused.
    EXPECT_FALSE(follow_redirect(hop, https_origin, 302, "http://api.example.com/x", {}).has_value());
    EXPECT_FALSE(follow_redirect(hop, https_origin, 302, "ftp://api.example.com/x", {}).has_value());

    // Host comparison ignores case and an explicit default port counts as the same origin, so this
    // 307 keeps method, body and both headers.
    auto same = follow_redirect(hop, https_origin, 307, "https://API.example.com:443/y", {});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->method, "POST");
    EXPECT_EQ(same->body, "body");
    EXPECT_EQ(same->headers.size(), 2u);

    // Port 8443 is another origin. This 303 turns the POST into a GET without a body, and no
    // header is left, Content-Type included.
    auto other_port = follow_redirect(hop, https_origin, 303, "https://api.example.com:8443/y", {});
    ASSERT_TRUE(other_port.has_value());
    EXPECT_EQ(other_port->method, "GET");
    EXPECT_FALSE(other_port->body);
    EXPECT_TRUE(other_port->headers.empty());

    // Once dropped, the credential does not come back on a return to the origin.
    auto back = follow_redirect(*other_port, https_origin, 302, "https://api.example.com/z", {});
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->credentials_dropped);

    // http may go up to https, never back down.
    Hop plain{"http://h/x", "GET", std::nullopt, {}, false, false};
    auto up = follow_redirect(plain, {"http", "h", 80}, 301, "https://h/x", {});
    ASSERT_TRUE(up.has_value());
    // The origin passed is still http, so refusing this downgrade rests on the hop's current https
    // URL.
    EXPECT_FALSE(follow_redirect(*up, {"http", "h", 80}, 301, "http://h/x", {}).has_value());
}

TEST(HttpClient, UpperCaseHttpProxyIsUsed) {
    FakeService proxy;
    FakeService target;
    const std::string url = target.base_url() + "/via";
    // A proxy receives the absolute URL as its request target, which is why the fake proxy route
    // is the full URL.
    proxy.on("GET", url, Reply::text(200, "from proxy"));
    platform::MapEnvironment env{{"HTTP_PROXY", proxy.base_url()}};
    auto res = client_for(env)->send({"GET", url});
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->body, "from proxy");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(target.requests().empty());

    // NO_PROXY exempts the host again.
    target.on("GET", "/via", Reply::text(200, "direct"));
    platform::MapEnvironment exempt{{"HTTP_PROXY", proxy.base_url()}, {"no_proxy", "127.0.0.1"}};
    auto direct = client_for(exempt)->send({"GET", url});
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->body, "direct");
}

TEST(HttpClient, FailuresWithoutAnswerAndWithBrokenBody) {
    FakeService service;
    // Each route misbehaves in its own way; against the 400 ms client timeout, the 3000 ms delays
    // always run out.
    service.on("GET", "/slow", Reply{200, {}, "late", Fault::none, 3000ms});
    service.on("GET", "/closed", Reply{200, {}, "", Fault::close_without_reply});
    service.on("GET", "/cut", Reply{200, {}, std::string(1000, 'x'), Fault::truncated_body});
    service.on("GET", "/stall", Reply{500, {{"X-Head", "1"}}, "body", Fault::stall_body, 3000ms});
    auto client = plain_client(400ms);

    auto slow = client->send({"GET", service.base_url() + "/slow"});
    ASSERT_FALSE(slow.has_value());
    // Matching "imed out" accepts both "Timed out" and "timed out".
    EXPECT_NE(slow.error().find("imed out"), std::string::npos) << slow.error();
    EXPECT_FALSE(client->send({"GET", service.base_url() + "/closed"}).has_value());

    // A body cut short still yields a response with its status, but body_error is set and the body
    // is emptied.
    auto cut = client->send({"GET", service.base_url() + "/cut"});
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(cut->status, 200);
    EXPECT_TRUE(cut->body_error);
    EXPECT_TRUE(cut->body.empty());

    // When headers arrive but the body stalls past the timeout, status and headers are kept and
    // body_error is set.
    auto stall = client->send({"GET", service.base_url() + "/stall"});
    ASSERT_TRUE(stall.has_value()) << stall.error();
    EXPECT_EQ(stall->status, 500);
    EXPECT_EQ(stall->header("X-Head"), "1");
    EXPECT_TRUE(stall->body_error);

    // Nothing listening.
    uint16_t dead_port;
    {
        FakeService gone;
        // The port comes from a service that is then destroyed, so nothing listens on it.
        dead_port = gone.port();
    }
    EXPECT_FALSE(client->send({"GET", "http://127.0.0.1:" + std::to_string(dead_port) + "/"}).has_value());
}

TEST(HttpClient, RepliesOverTheLimitAreCutOff) {
    EXPECT_EQ(CurlClientOptions{}.max_reply_bytes, 8u * 1024 * 1024);
    // The same rule at a smaller limit, so the fake need not send megabytes.
    constexpr size_t kLimit = 64 * 1024;
    FakeService service;
    const std::string big(kLimit + 1, 'x');
    service.on("GET", "/announced", Reply{200, {}, big});
    service.on("GET", "/unannounced", Reply{200, {}, big, Fault::no_length});
    service.on("GET", "/error", Reply{503, {}, big});
    service.on("GET", "/fits", Reply{200, {}, std::string(kLimit, 'y'), Fault::no_length});
    // The third option is max_reply_bytes, set here to 64 KiB.
    auto made = make_curl_client(test::no_proxy_environment(), {std::string(kDefaultUserAgent), 5s, kLimit});
    ASSERT_TRUE(made.has_value());
    auto client = *made;
    // One byte over the limit fails the body with kReplyTooLarge and empties it, whether the
    // length was announced, unannounced or sent with an error status.
    for (const char* path : {"/announced", "/unannounced", "/error"}) {
        auto r = client->send({"GET", service.base_url() + path});
        ASSERT_TRUE(r.has_value()) << path << ": " << r.error();
        EXPECT_EQ(r->body_error, std::string(kReplyTooLarge)) << path;
        EXPECT_TRUE(r->body.empty()) << path;
    }
    // Exactly kLimit bytes without a length header is accepted, so the limit is inclusive.
    auto fits = client->send({"GET", service.base_url() + "/fits"});
    ASSERT_TRUE(fits.has_value()) << fits.error();
    EXPECT_FALSE(fits->body_error);
    EXPECT_EQ(fits->body.size(), kLimit);
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
    FakeService service;
    service.on("GET", "/n", Reply::text(200, "n"));
    auto client = plain_client();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // Eight threads share one client, each sending ten requests, and all 80 must succeed.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto r = client->send({"GET", service.base_url() + "/n"});
                if (r && r->body == "n") ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 80);
}

}  // namespace
}  // namespace ledgerlark::http

#pragma once
// What the service clients' tests share: a fixture with one client on one fake
// service; the replies every client meets besides its own good and bad bodies
// (refusals, a failing service, a body that is not JSON or is cut short, no
// answer, no answer in time), written once here, with each client's test saying
// what it makes of each; checks of one reply against the outcome it must give,
// and of where the credential may appear in a request.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "providers/provider.hpp"
#include "providers/records.hpp"
#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::test {

using providers::ProviderError;
using providers::QuotaSnapshot;

// One client on one fake service; `timeout` is the HTTP client's.
template <class Client>
struct ClientFixture {
    explicit ClientFixture(std::chrono::milliseconds timeout = http::kDefaultTimeout)
        : tc(make_test_context(service, kTestNow, timeout)), client(tc.context) {}
    FakeService service;
    TestContext tc;
    Client client;
};

// The HTTP client's time-out for running the shared replies; the stalled reply
// waits well past it. Long enough that a good reply of the fake service on a
// machine loaded by parallel builds and tests still comes within it.
inline constexpr std::chrono::milliseconds kShortTimeout{1500};

// A value that must be given: an outcome left out of CommonOutcomes does not
// compile.
template <class T>
struct Required {
    Required(T v) : value(std::move(v)) {}
    T value;
};

// What a client makes of each shared reply.
template <class Outcome>
struct CommonOutcomes {
    Required<Outcome> refused;           // 401 with a JSON error body
    Required<Outcome> forbidden;         // 403 with the text kForbiddenBody
    Required<Outcome> server_error;      // 500 with the text kServerErrorBody
    Required<Outcome> server_error_cut;  // 500 whose body is cut short
    Required<Outcome> not_json;          // 200 whose body is an HTML page
    Required<Outcome> cut_body;          // 200 whose good body is cut short
    Required<Outcome> no_answer;         // the connection closes with nothing sent
    Required<Outcome> timeout;           // the head is sent, the body not before the time-out
};

inline constexpr std::string_view kForbiddenBody = "no access";
inline constexpr std::string_view kServerErrorBody = "upstream down";

// What most clients make of the shared replies: a refusal and a 403 as given,
// a failing service as that status with its text (none when cut short), an HTML
// body as unreadable, and everything that ends the answer early as a network
// failure.
inline CommonOutcomes<ProviderError> usual_errors(ProviderError refused, ProviderError forbidden) {
    return {
        .refused = std::move(refused),
        .forbidden = std::move(forbidden),
        .server_error = ProviderError::http(500, std::string(kServerErrorBody)),
        .server_error_cut = ProviderError::http(500, ""),
        .not_json = ProviderError::parse(""),
        .cut_body = ProviderError::network(""),
        .no_answer = ProviderError::network(""),
        .timeout = ProviderError::network(""),
    };
}
// The same with a 403 passed on as that status with its text.
inline CommonOutcomes<ProviderError> usual_errors(ProviderError refused) {
    return usual_errors(std::move(refused), ProviderError::http(403, std::string(kForbiddenBody)));
}

template <class Outcome>
struct ReplyCase {
    std::string name;
    Reply reply;
    Outcome want;
};

// The shared replies in the order of CommonOutcomes' members; `good_body` is a
// body the endpoint accepts.
inline std::vector<std::pair<std::string, Reply>> common_replies(std::string_view good_body) {
    Reply server_error_cut = Reply::text(500, std::string(kServerErrorBody) + " and more text behind it");
    server_error_cut.fault = Fault::truncated_body;
    Reply cut_body = Reply::json(200, std::string(good_body));
    cut_body.fault = Fault::truncated_body;
    Reply no_answer;
    no_answer.fault = Fault::close_without_reply;
    Reply timeout = Reply::json(200, std::string(good_body));
    timeout.fault = Fault::stall_body;
    timeout.delay = 6 * kShortTimeout;
    return {
        {"refused (401)", Reply::json(401, R"({"error":{"message":"invalid key"}})")},
        {"forbidden (403)", Reply::text(403, std::string(kForbiddenBody))},
        {"service failing (500)", Reply::text(500, std::string(kServerErrorBody))},
        {"service failing, body cut short", server_error_cut},
        {"not JSON", Reply::text(200, "<html><body>sign in</body></html>")},
        {"good body cut short", cut_body},
        {"no answer", no_answer},
        {"no body in time", timeout},
    };
}

template <class Outcome>
std::vector<ReplyCase<Outcome>> common_cases(std::string_view good_body, const CommonOutcomes<Outcome>& want) {
    const Outcome* outcomes[] = {&want.refused.value,   &want.forbidden.value, &want.server_error.value,
                                 &want.server_error_cut.value, &want.not_json.value, &want.cut_body.value,
                                 &want.no_answer.value, &want.timeout.value};
    std::vector<ReplyCase<Outcome>> out;
    auto replies = common_replies(good_body);
    for (std::size_t i = 0; i < replies.size(); ++i)
        out.push_back({std::move(replies[i].first), std::move(replies[i].second), *outcomes[i]});
    return out;
}

using NamedRows = std::vector<std::pair<std::string, double>>;

// Quota type and value of each row; also checks the fields every such row shares.
inline NamedRows named_rows(const std::vector<QuotaSnapshot>& rows, const std::string& provider_id) {
    NamedRows out;
    for (const auto& r : rows) {
        EXPECT_EQ(r.provider_id, provider_id) << r.quota_type;
        EXPECT_FALSE(r.limit_val.has_value()) << r.quota_type;
        EXPECT_FALSE(r.resets_at.has_value()) << r.quota_type;
        out.emplace_back(r.quota_type, r.used.value_or(-1e300));
    }
    return out;
}

// The fetch failed with `want`'s kind and display text. Network texts come from
// the HTTP client and Parse texts with an empty `want.text` from the JSON reader:
// for those only the kind is checked, and that there is a text.
template <class T>
void expect_error(const std::expected<T, ProviderError>& got, const ProviderError& want, const std::string& name) {
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().kind, want.kind) << name << ": " << provider_error_message(got.error());
    if (want.kind == ProviderError::Kind::Network || (want.kind == ProviderError::Kind::Parse && want.text.empty())) {
        EXPECT_FALSE(got.error().text.empty()) << name;
    } else {
        EXPECT_EQ(provider_error_message(got.error()), provider_error_message(want)) << name;
    }
}

// The fetch gave exactly `rows` when there are some expected, else failed as `error`.
inline void expect_rows_or_error(const std::expected<std::vector<QuotaSnapshot>, ProviderError>& got,
                                 const std::optional<NamedRows>& rows, const ProviderError& error,
                                 const std::string& provider_id, const std::string& name) {
    if (!rows) return expect_error(got, error, name);
    ASSERT_TRUE(got.has_value()) << name << ": " << provider_error_message(got.error());
    EXPECT_EQ(named_rows(*got, provider_id), *rows) << name;
}

// The request went to `path` with no query, and the credential appears in the
// Authorization header only, as "Bearer <credential>".
inline void expect_bearer_request(const RecordedRequest& r, const std::string& path,
                                  const std::string& credential) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + credential);
    for (const auto& [name, value] : r.headers) {
        if (!http::header_name_equals(name, "Authorization")) {
            EXPECT_EQ(value.find(credential), std::string::npos) << "credential leaked into " << name;
        }
    }
    EXPECT_EQ(r.target.find(credential), std::string::npos) << "credential in the request target";
}

// The paths of the requests made, each request carrying the key in `header` as
// `value` and never the other kind of credential header, `other`.
inline std::vector<std::string> paths_with_one_credential(const FakeService& service, std::string_view header,
                                                          const std::string& value, std::string_view other) {
    std::vector<std::string> paths;
    for (const auto& r : service.requests()) {
        paths.push_back(r.path);
        EXPECT_EQ(r.header(header), value) << r.path;
        EXPECT_FALSE(r.has_header(other)) << r.path;
    }
    return paths;
}

// The key test of `key` makes one call, to `path`.
inline void expect_key_test_calls(const providers::Provider& client, FakeService& service, const std::string& key,
                                  const std::string& path) {
    service.clear_requests();
    EXPECT_TRUE(client.check_credential(key).has_value()) << key;
    const auto log = service.requests();
    ASSERT_EQ(log.size(), 1u) << key;
    EXPECT_EQ(log[0].path, path) << key;
}

}  // namespace ledgerlark::test

/*
 * Tests the shared parts of the providers layer. These are the base Provider's combination of
 * billing and quota results in fetch_provider_data, standard_reply's mapping of HTTP outcomes, the
 * header readers, service URL defaults, overrides and redaction, and the registry built from an
 * environment. ScriptedProvider returns fixed outcomes from its two fetches and records the order
 * in which they are called.
 */
#include <gtest/gtest.h>

#include "providers/http_reply.hpp"
#include "providers/provider.hpp"
#include "providers/registry.hpp"
#include "providers/service_urls.hpp"
#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::providers {
namespace {

using namespace std::chrono_literals;

// A client whose two fetches give fixed outcomes, to drive the shared combination.
class ScriptedProvider final : public Provider {
public:
    // Both outcomes are fixed at construction; each fetch returns its stored result and appends
    // its name to calls_, which is mutable because the overrides are const.
    ScriptedProvider(ProviderContext ctx, std::expected<BillingSnapshot, ProviderError> billing,
                     std::expected<std::vector<QuotaSnapshot>, ProviderError> quotas)
        : Provider(std::move(ctx)), billing_(std::move(billing)), quotas_(std::move(quotas)) {}
    std::string id() const override { return "scripted"; }
    std::string display_name() const override { return "Scripted"; }
    std::string category() const override { return "AI"; }
    std::string billing_url() const override { return "https://example.com/billing"; }
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view) const override {
        calls_.push_back("billing");
        return billing_;
    }
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view) const override {
        calls_.push_back("quotas");
        return quotas_;
    }
    mutable std::vector<std::string> calls_;

private:
    std::expected<BillingSnapshot, ProviderError> billing_;
    std::expected<std::vector<QuotaSnapshot>, ProviderError> quotas_;
};

// In every case billing is fetched before quotas. A successful billing is kept and a quota failure
// beside it is dropped. A billing failure is reported only when there are no quota rows. With
// billing not_configured, a quota refusal is reported instead, and no rows with no quota error
// give Provider not configured.
TEST(SharedFetchProviderData, CombinesTheTwoFetches) {
    test::FakeService service;
    auto tc = test::make_test_context(service);
    const BillingSnapshot bill{"scripted", "2025-06-01", "2025-06-17", 1.5, "USD", "{}"};
    const QuotaSnapshot row{"scripted", "scripted_balance", 3.0, std::nullopt, std::nullopt};
    const auto unauthorized = ProviderError::unauthorized("Invalid OpenAI API key");
    struct Case {
        const char* name;
        std::expected<BillingSnapshot, ProviderError> billing;
        std::expected<std::vector<QuotaSnapshot>, ProviderError> quotas;
        std::optional<BillingSnapshot> want_billing;
        size_t want_rows;
        std::optional<std::string> want_error;
    };
    const Case cases[] = {
        {"billing ok, quotas fail", bill, std::unexpected(ProviderError::network("x")), bill, 0, std::nullopt},
        {"billing fails, rows kept", std::unexpected(unauthorized), std::vector{row}, std::nullopt, 1, std::nullopt},
        {"billing fails, no rows", std::unexpected(unauthorized), std::vector<QuotaSnapshot>{}, std::nullopt, 0,
         "Unauthorized: Invalid OpenAI API key"},
        {"no billing call, quota refused", std::unexpected(ProviderError::not_configured()),
         std::unexpected(ProviderError::unauthorized("Invalid DeepSeek API key")), std::nullopt, 0,
         "Unauthorized: Invalid DeepSeek API key"},
        {"no billing call, no rows", std::unexpected(ProviderError::not_configured()), std::vector<QuotaSnapshot>{},
         std::nullopt, 0, "Provider not configured"},
        {"no billing call, rows", std::unexpected(ProviderError::not_configured()), std::vector{row}, std::nullopt, 1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedProvider p(tc.context, c.billing, c.quotas);
        ProviderData d = p.fetch_provider_data("k");
        EXPECT_EQ(p.calls_, (std::vector<std::string>{"billing", "quotas"})) << c.name;
        EXPECT_EQ(d.billing, c.want_billing) << c.name;
        EXPECT_EQ(d.quotas.size(), c.want_rows) << c.name;
        EXPECT_EQ(d.error, c.want_error) << c.name;
        EXPECT_EQ(d.provider_id, "scripted");
        EXPECT_EQ(d.billing_url, "https://example.com/billing");
        EXPECT_TRUE(d.history.empty());
        EXPECT_EQ(d.last_fetched_at, "2025-06-17T08:15:42+00:00");
        EXPECT_EQ(d.credential, blank_credential_status("scripted"));
    }
}

// body_error carries a failure that came after the status arrived, as the cut short cases use it.
http::Response response(uint16_t status, std::string body, std::optional<std::string> body_error = {}) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.body_error = std::move(body_error);
    return r;
}

// The reader requires a numeric amount field, so a string amount fails.
std::expected<double, std::string> read_amount(const json::Json& doc) { return json::required_f64(doc, "amount"); }

// Cases are checked in order. A transport failure is a network error, and a 401 is Unauthorized
// with the given text whatever the body. Other error statuses give Http with the body, empty when
// it was cut. A cut body on success is a network error. Otherwise the reader runs, 204 included,
// and its failure or bad JSON is a parse error with non-empty text.
TEST(StandardReply, MapsOutcomesInOrder) {
    struct Case {
        HttpOutcome outcome;
        std::expected<double, ProviderError> want;
    };
    const Case cases[] = {
        {std::unexpected(std::string("Connection refused")), std::unexpected(ProviderError::network("Connection refused"))},
        {response(401, "{\"amount\":1}"), std::unexpected(ProviderError::unauthorized("Bad key"))},
        {response(503, "busy"), std::unexpected(ProviderError::http(503, "busy"))},
        {response(503, "", "cut short"), std::unexpected(ProviderError::http(503, ""))},
        {response(200, "", "cut short"), std::unexpected(ProviderError::network("cut short"))},
        {response(200, "{\"amount\":2.5}"), 2.5},
        {response(204, "{\"amount\":\"2\"}"), std::unexpected(ProviderError::parse(""))},
        {response(200, "{"), std::unexpected(ProviderError::parse(""))},
    };
    for (const auto& c : cases) {
        auto got = standard_reply(c.outcome, "Bad key", read_amount);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        } else if (c.want.error().kind == ProviderError::Kind::Parse) {
            EXPECT_EQ(got.error().kind, ProviderError::Kind::Parse);
            EXPECT_FALSE(got.error().text.empty());
        } else {
            EXPECT_EQ(got.error(), c.want.error());
        }
    }
    // An empty body still leaves the colon and space after the status.
    EXPECT_EQ(provider_error_message(ProviderError::http(503, "")), "HTTP 503: ");
}

// header_f64 accepts values that parse fully as decimals, including exponents, a leading sign, INF
// and nan. It rejects hex, empty values, leading spaces and control characters, and for a repeated
// name the first value wins. header_string refuses values holding control or non-ASCII characters.
TEST(HeaderReaders, VisibleTextAndNumbers) {
    http::Response r;
    r.headers = {{"a", "950"}, {"b", "1e3"}, {"c", "abc"}, {"d", "-2.5"}, {"e", "+7"}, {"f", "INF"},
                 {"g", "nan"}, {"h", "1\x01"}, {"i", "2025-06-17T08:00:00Z"}, {"j", "0x10"}, {"k", ""},
                 {"a", "second"}, {"l", " 5"}, {"m", "é"}};
    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"a", 950}, {"b", 1000}, {"c", std::nullopt}, {"d", -2.5}, {"e", 7}, {"h", std::nullopt},
        {"j", std::nullopt}, {"k", std::nullopt}, {"l", std::nullopt}, {"missing", std::nullopt}};
    for (const auto& [name, want] : numbers) EXPECT_EQ(header_f64(r, name), want) << name;
    EXPECT_TRUE(std::isinf(*header_f64(r, "f")));
    EXPECT_TRUE(std::isnan(*header_f64(r, "g")));
    EXPECT_EQ(header_string(r, "i"), "2025-06-17T08:00:00Z");
    EXPECT_EQ(header_string(r, "h"), std::nullopt);
    EXPECT_EQ(header_string(r, "m"), std::nullopt);
}

// A trailing slash on an override is dropped and an empty override falls back to the default.
// service_variable gives the environment variable name for a key. redact_url keeps scheme, host,
// port and path, dropping user info, query and fragment even when the query holds an @.
TEST(ServiceUrls, DefaultsOverridesAndRedaction) {
    platform::MapEnvironment env{{"LEDGERLARK_URL_OPENAI_API", "http://127.0.0.1:9/"},
                                 {"LEDGERLARK_URL_CURSOR_SITE", ""}};
    ServiceUrls urls(env);
    EXPECT_EQ(urls.get(ServiceKey::OpenaiApi), "http://127.0.0.1:9");
    EXPECT_EQ(urls.url(ServiceKey::OpenaiApi, "/v1/models"), "http://127.0.0.1:9/v1/models");
    EXPECT_EQ(urls.get(ServiceKey::CursorSite), "https://cursor.com");
    EXPECT_EQ(urls.get(ServiceKey::ZhipuOpen), "https://open.bigmodel.cn");
    EXPECT_EQ(service_variable(ServiceKey::KimiApiCn), "LEDGERLARK_URL_KIMI_API_CN");

    EXPECT_EQ(redact_url("https://user:pw@proxy.example:8080/base?key=sk-1#x"), "https://proxy.example:8080/base");
    EXPECT_EQ(redact_url("https://api.example.com/v1?token=a@b"), "https://api.example.com/v1");
    EXPECT_EQ(redact_url("https://api.example.com"), "https://api.example.com");
}

// Unknown ids, the empty one included, give nullptr. The first three ids come in a fixed order,
// and every listed id resolves to a client reporting that same id.
TEST(Registry, LookupByIdAndBuildFromEnvironment) {
    auto env = std::make_shared<platform::MapEnvironment>(test::no_proxy_environment());
    auto registry = build_provider_registry(env, std::make_shared<platform::SystemClock>(), "/nonexistent-home");
    ASSERT_TRUE(registry.has_value()) << registry.error();
    for (const char* unknown : {"custom_3", "cloudflare", ""}) EXPECT_EQ((*registry)->get(unknown), nullptr);
    const auto& ids = (*registry)->ids();
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
              (std::vector<std::string>{"anthropic", "openai", "openrouter"}));
    // With no override in the environment, the billing link uses the default site.
    EXPECT_EQ((*registry)->get("openrouter")->billing_url(), "https://openrouter.ai/settings/credits");
    for (const auto& id : (*registry)->ids()) {
        auto client = (*registry)->get(id);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->id(), id);
    }
}

}  // namespace
}  // namespace ledgerlark::providers

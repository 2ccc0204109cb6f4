// The readers of the services' replies: balance, account, key, credit and usage
// documents, the paged organisation reports and the header and number readers.
#include <chrono>

#include "fuzz_input.hpp"
#include "providers/anthropic.hpp"
#include "providers/codex_oauth.hpp"
#include "providers/cursor.hpp"
#include "providers/deepseek_reply.hpp"
#include "providers/http_reply.hpp"
#include "providers/kimi_reply.hpp"
#include "providers/openrouter.hpp"
#include "providers/report_pages.hpp"
#include "providers/zhipu_reply.hpp"

using namespace ledgerlark;

namespace {

// Answers every page of a report with the same body.
class FixedReply final : public http::Client {
public:
    explicit FixedReply(std::string_view body) : body_(body) {}
    std::expected<http::Response, std::string> send(const http::Request&) const override {
        return http::Response{.status = 200, .headers = {{"retry-after", std::string(body_.substr(0, 16))}},
                              .body = std::string(body_), .body_error = std::nullopt};
    }

private:
    std::string_view body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, body] = test::split_fuzz_input(data, size);
    switch (choice % 9) {
    case 0: (void)providers::deepseek_balance_rows(body); break;
    case 1:
        (void)providers::kimi_balance_rows(body, choice & 0x10 ? providers::KimiRegion::cn : providers::KimiRegion::ai);
        break;
    case 2:
        if (auto account = providers::zhipu_read_account_report(body)) {
            (void)providers::zhipu_quota_rows(*account);
            (void)providers::zhipu_billing_snapshot(*account, platform::SystemTime{std::chrono::seconds(1749945600)});
        }
        break;
    case 3: (void)providers::parse_reply(body, providers::read_openrouter_key); break;
    case 4: (void)providers::parse_reply(body, providers::read_openrouter_credits); break;
    case 5: (void)providers::parse_reply(body, providers::codex_usage_rows); break;
    case 6: {
        const FixedReply client(body);
        (void)providers::fetch_report_pages(client, http::Request{.url = "http://127.0.0.1:9/report"}, "unauthorized",
                                            providers::add_anthropic_cost_result);
        break;
    }
    case 7: {
        http::Response response{.status = 200, .headers = {{"x-ratelimit-limit", std::string(body)}}, .body = {},
                                .body_error = std::nullopt};
        (void)providers::header_f64(response, "x-ratelimit-limit");
        (void)providers::header_string(response, "x-ratelimit-limit");
        break;
    }
    default:
        (void)providers::read_decimal_text(body);
        (void)providers::cursor_token_count(body);
        (void)providers::unicode_lower(body);
        (void)providers::trim_unicode_space(body);
        break;
    }
    return 0;
}

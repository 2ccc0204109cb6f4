/*
 * Walks a paged report and sums its cost. Each request is a copy of `first`; from the second
 * request on, it also carries a `page` query pair holding the previous reply's token. Each reply
 * goes through standard_reply_text and then parse_reply. The parse_reply callback costs the page's
 * rows into the running total, then reads whether another page follows. The reply texts are
 * collected and, after the last page, returned as one text or joined into a JSON array. Any
 * failure, or reaching kMaxReportPages, ends the walk with an error and drops the partial total.
 */
#include "providers/report_pages.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kPageKey = "page";

// Whether another page follows, and its token.
std::expected<std::optional<std::string>, std::string> next_page(const json::Json& doc) {
    // A missing `has_more` counts as false, so a reply without it is the last page; only a
    // mistyped member is an error.
    auto more = json::optional_bool(doc, "has_more");
    if (!more) return std::unexpected(more.error());
    if (!more->value_or(false)) return std::nullopt;
    auto token = json::optional_string(doc, "next_page");
    if (!token) return std::unexpected(token.error());
    // A true `has_more` with an absent or empty token is an error, not a last page.
    if (!*token || (*token)->empty()) return std::unexpected(std::string("`has_more` without a `next_page`"));
    return std::move(*token);
}

// Rows are costed bucket by bucket into `cost`. The first malformed bucket or row, or the first
// error from add_row, stops the page; rows added before it stay in `cost`, but the caller discards
// the total on any failure.
std::expected<void, std::string> add_page(const json::Json& doc, const RowCost& add_row, double& cost) {
    if (!doc.is_object()) return std::unexpected("invalid type: " + json::describe(doc) + ", expected an object");
    auto data = json::required_array(doc, "data");
    if (!data) return std::unexpected(data.error());
    for (const auto& bucket : **data) {
        if (!bucket.is_object())
            return std::unexpected("invalid type: " + json::describe(bucket) + ", expected a time bucket");
        auto results = json::required_array(bucket, "results");
        if (!results) return std::unexpected(results.error());
        for (const auto& row : **results) {
            if (!row.is_object()) return std::unexpected("invalid type: " + json::describe(row) + ", expected a result");
            if (auto added = add_row(row, cost); !added) return added;
        }
    }
    return {};
}

}  // namespace

std::expected<ReportTotal, ProviderError> fetch_report_pages(const http::Client& client, const http::Request& first,
                                                             std::string_view unauthorized_text, const RowCost& add_row) {
    ReportTotal total;
    std::vector<std::string> pages;
    std::optional<std::string> token;
    // `n` counts the pages already fetched, and the check runs before the send, so at most
    // kMaxReportPages requests go out.
    for (int n = 0;; ++n) {
        if (n == kMaxReportPages)
            return std::unexpected(ProviderError::parse(fmt::format("the report did not end within {} pages", n)));
        // Copying `first` each round keeps the query from piling up one `page` pair per page; only
        // the current token is appended.
        http::Request request = first;
        if (token) request.query.emplace_back(std::string(kPageKey), *token);
        auto text = standard_reply_text(client.send(request), unauthorized_text);
        if (!text) return std::unexpected(text.error());
        auto page = parse_reply(*text, [&](const json::Json& doc) -> std::expected<std::optional<std::string>, std::string> {
            // Rows are costed before next_page is read, so a page whose rows fail never yields a
            // token.
            if (auto added = add_page(doc, add_row, total.cost_usd); !added) return std::unexpected(added.error());
            return next_page(doc);
        });
        if (!page) return std::unexpected(page.error());
        // A text is kept only after its page parsed, so raw_json holds only readable pages.
        pages.push_back(std::move(*text));
        if (!*page) break;
        token = std::move(*page);
    }
    // One page is kept as it is, not wrapped; three pages A, B and C give "[A,B,C]".
    if (pages.size() == 1) {
        total.raw_json = std::move(pages.front());
    } else {
        total.raw_json = "[";
        for (size_t i = 0; i < pages.size(); ++i) total.raw_json += (i ? "," : "") + pages[i];
        total.raw_json += "]";
    }
    return total;
}

platform::SystemTime month_start_utc(platform::SystemTime now) {
    using namespace std::chrono;
    // Flooring to days and converting gives the UTC calendar date; 15 March at 14:00 becomes 1
    // March at 00:00.
    const year_month_day ymd{floor<days>(now)};
    return sys_days{ymd.year() / ymd.month() / 1};
}

platform::SystemTime next_month_start_utc(platform::SystemTime now) {
    using namespace std::chrono;
    const year_month_day ymd{floor<days>(now)};
    // Adding a month to a first-of-month date is always valid; a December date rolls to 1 January
    // of the next year.
    return sys_days{(ymd.year() / ymd.month() / 1) + months{1}};
}

}  // namespace ledgerlark::providers

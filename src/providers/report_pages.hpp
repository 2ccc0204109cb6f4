#pragma once
// The organisation reports of the Anthropic and OpenAI admin APIs: daily buckets
// of the current UTC month, paged with `page` (the previous reply's `next_page`)
// while the reply says `has_more`. Every page goes through the standard reply
// handling; the first failure ends the report.
#include <expected>
#include <functional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/http/http.hpp"
#include "platform/json/strict.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

// A report never takes more pages than this (a month has at most 31 daily
// buckets); a service that keeps paging past it is treated as unreadable.
inline constexpr int kMaxReportPages = 64;

struct ReportTotal {
    double cost_usd = 0;
    // The only page's text, or a JSON array of every page when there were several.
    std::string raw_json;
};

// Adds the cost of one result row (an object) to `cost`, or says why the row is
// unreadable.
using RowCost = std::function<std::expected<void, std::string>(const json::Json& row, double& cost)>;

// Sends `first` (its query gets `page` appended from the second page on) until
// the last page. Every page is an object whose required `data` lists time
// buckets, each with a required `results` list of rows; the rows are costed in
// order, page after page.
std::expected<ReportTotal, ProviderError> fetch_report_pages(const http::Client& client, const http::Request& first,
                                                             std::string_view unauthorized_text, const RowCost& add_row);

// Midnight UTC at the start of the current month and of the next one.
platform::SystemTime month_start_utc(platform::SystemTime now);
platform::SystemTime next_month_start_utc(platform::SystemTime now);

}  // namespace ledgerlark::providers

#include "providers/cursor.hpp"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "db/sqlite.hpp"
#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"
#include "platform/files/sqlite_header.hpp"
#include "platform/files/user_home.hpp"
#include "providers/http_reply.hpp"
#include "providers/reset_time.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kId = "cursor";
constexpr std::string_view kDisplayName = "Cursor";
constexpr std::string_view kBillingPagePath = "/dashboard?tab=billing";
constexpr std::string_view kPeriodUsagePath = "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
constexpr std::string_view kAggregatedPath = "/aiserver.v1.DashboardService/GetAggregatedUsageEvents";
constexpr std::string_view kEmptyBody = "{}";
constexpr std::string_view kRefused = "Invalid or expired Cursor access token";
constexpr uint16_t kForbidden = 403;

constexpr std::string_view kLogTarget = "ledgerlark_lib::providers::cursor";
constexpr std::string_view kStateDbRelative = "Cursor/User/globalStorage/state.vscdb";
constexpr std::string_view kTokenQuery = "SELECT typeof(value), value FROM ItemTable WHERE key = ?";
constexpr std::string_view kTokenKey = "cursorAuth/accessToken";
constexpr int kBusyTimeoutMs = 5000;

struct PeriodUsage {
    bool plan_usage = false;
    std::optional<double> api_percent;
    std::optional<double> auto_percent;
    std::optional<std::string> cycle_end;
    std::set<std::string, std::less<>> auto_models;
};

struct Aggregation {
    std::string model;
    double tokens = 0;
};

std::expected<PeriodUsage, json::Error> read_period_usage(const json::Json& reply) {
    if (!reply.is_object()) return std::unexpected("invalid type: " + json::describe(reply) + ", expected an object");
    PeriodUsage out;
    auto plan = json::optional_object(reply, "planUsage");
    if (!plan) return std::unexpected(plan.error());
    if (*plan) {
        out.plan_usage = true;
        auto api = json::optional_f64(**plan, "apiPercentUsed");
        if (!api) return std::unexpected(api.error());
        auto automatic = json::optional_f64(**plan, "autoPercentUsed");
        if (!automatic) return std::unexpected(automatic.error());
        out.api_percent = *api;
        out.auto_percent = *automatic;
    }
    auto end = json::optional_string(reply, "billingCycleEnd");
    if (!end) return std::unexpected(end.error());
    if (*end)
        if (auto ms = parse_whole_decimal(**end)) out.cycle_end = unix_seconds_to_rfc3339(*ms / 1000);
    auto models = json::optional_array(reply, "autoBucketModels");
    if (!models) return std::unexpected(models.error());
    if (*models)
        for (const auto& m : **models) {
            auto name = json::as_string(m, "`autoBucketModels` element");
            if (!name) return std::unexpected(name.error());
            out.auto_models.insert(std::move(*name));
        }
    return out;
}

std::expected<std::vector<Aggregation>, json::Error> read_aggregations(const json::Json& reply) {
    if (!reply.is_object()) return std::unexpected("invalid type: " + json::describe(reply) + ", expected an object");
    auto list = json::required_array(reply, "aggregations");
    if (!list) return std::unexpected(list.error());
    std::vector<Aggregation> out;
    for (const auto& item : **list) {
        if (!item.is_object()) return std::unexpected("invalid type: " + json::describe(item) + ", expected an object");
        Aggregation a;
        auto model = json::required_string(item, "modelIntent");
        if (!model) return std::unexpected(model.error());
        a.model = std::move(*model);
        for (const char* member : {"inputTokens", "outputTokens", "cacheReadTokens"}) {
            auto count = json::required_string(item, member);
            if (!count) return std::unexpected(count.error());
            a.tokens += cursor_token_count(*count);
        }
        out.push_back(std::move(a));
    }
    return out;
}

http::Request dashboard_request(const ServiceUrls& urls, std::string_view path, std::string_view credential) {
    http::Request request;
    request.method = "POST";
    request.url = urls.url(ServiceKey::CursorApi, path);
    request.headers = {{"Authorization", "Bearer " + std::string(credential)},
                       {"Content-Type", "application/json"},
                       {"Connect-Protocol-Version", "1"}};
    request.body = std::string(kEmptyBody);
    return request;
}

}  // namespace

std::string CursorProvider::id() const { return std::string(kId); }
std::string CursorProvider::display_name() const { return std::string(kDisplayName); }
std::string CursorProvider::category() const { return std::string(kCategoryDevTools); }
std::string CursorProvider::billing_url() const { return urls().url(ServiceKey::CursorSite, kBillingPagePath); }

std::expected<BillingSnapshot, ProviderError> CursorProvider::fetch_billing(std::string_view) const {
    return std::unexpected(ProviderError::not_configured());
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> CursorProvider::fetch_quotas(std::string_view credential) const {
    auto first = http().send(dashboard_request(urls(), kPeriodUsagePath, credential));
    if (first && first->status == kForbidden) return std::unexpected(ProviderError::unauthorized(std::string(kRefused)));
    auto usage = standard_reply(first, kRefused, read_period_usage);
    if (!usage) return std::unexpected(usage.error());

    // The per-model counts only add detail: any failure of this call leaves them out.
    std::vector<Aggregation> aggregations;
    auto second = http().send(dashboard_request(urls(), kAggregatedPath, credential));
    if (second && second->success() && !second->body_error)
        if (auto read = parse_reply(second->body, read_aggregations)) aggregations = std::move(*read);

    double api_tokens = 0, auto_tokens = 0;
    for (const auto& a : aggregations) {
        if (!usage->auto_models.empty() && usage->auto_models.contains(a.model))
            auto_tokens += a.tokens;
        else
            api_tokens += a.tokens;
    }
    std::vector<QuotaSnapshot> rows;
    if (api_tokens > 0 || usage->api_percent)
        rows.push_back({std::string(kId), "cursor_api", api_tokens, usage->api_percent, usage->cycle_end});
    if (auto_tokens > 0 || usage->auto_percent)
        rows.push_back({std::string(kId), "cursor_auto", auto_tokens, usage->auto_percent, std::nullopt});
    return rows;
}

double cursor_token_count(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits or a point must follow the sign: from_chars would also take "inf" and "nan".
    if (i == text.size() || !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) return 0;
    double value = 0;
    auto body = text.substr(i);
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return 0;
    return text[0] == '-' ? -value : value;
}

std::optional<std::filesystem::path> cursor_state_db_path(const platform::Environment& env) {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/' && platform::is_valid_utf8(*xdg))
        return std::filesystem::path(*xdg) / kStateDbRelative;
    if (auto home = platform::user_home(env)) return *home / ".config" / kStateDbRelative;
    return std::nullopt;
}

std::optional<std::string> read_cursor_token(const platform::Environment& env) {
    auto path = cursor_state_db_path(env);
    if (!path) return std::nullopt;
    const auto& log = log::get(kLogTarget);
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        log.debug("Cursor state.vscdb not found at {}", path->string());
        return std::nullopt;
    }
    // SQLite would block opening a FIFO; only a regular file is a database.
    if (!S_ISREG(st.st_mode)) {
        log.debug("Cursor state.vscdb at {} is not a regular file", path->string());
        return std::nullopt;
    }
    auto mode = platform::sqlite_needs_immutable_open(*path) ? db::OpenMode::read_only_immutable : db::OpenMode::read_only;
    auto conn = db::Connection::open(*path, mode, 1);
    if (!conn) return std::nullopt;
    if (!(*conn)->set_busy_timeout(kBusyTimeoutMs)) return std::nullopt;
    auto row = (*conn)->fetch_optional(
        kTokenQuery,
        [](const db::Statement& st) -> std::optional<std::string> {
            if (st.text(0) != "text") return std::nullopt;
            return st.text(1);
        },
        kTokenKey);
    if (!row || !*row) return std::nullopt;
    return **row;
}

std::optional<std::string> read_cursor_token() { return read_cursor_token(platform::process_environment()); }

}  // namespace ledgerlark::providers

#include "providers/codex_oauth.hpp"

#include "platform/files/foreign_file.hpp"
#include "machine/codex_detect.hpp"
#include "machine/codex_home.hpp"
#include "providers/reset_time.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProviderId = "codex";
constexpr double kPercentLimit = 100;

std::optional<std::string> non_empty_string(const json::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::expected<std::optional<QuotaSnapshot>, json::Error> window_row(const json::Json& block, std::string_view member,
                                                                    std::string_view long_name) {
    auto window = json::optional_object(block, member);
    if (!window) return std::unexpected(window.error());
    if (!*window) return std::nullopt;
    auto used = json::optional_f64(**window, "used_percent");
    if (!used) return std::unexpected(used.error());
    auto length = json::optional_i64(**window, "limit_window_seconds");
    if (!length) return std::unexpected(length.error());
    auto reset = json::optional_i64(**window, "reset_at");
    if (!reset) return std::unexpected(reset.error());
    if (!*used) return std::nullopt;

    int64_t seconds = length->value_or(0);
    std::string_view name = seconds >= 1 && seconds <= kCodexFiveHourMaxSeconds ? "codex_five_hour"
                            : seconds <= kCodexSevenDayMaxSeconds                ? "codex_seven_day"
                                                                                 : long_name;
    QuotaSnapshot row{std::string(kProviderId), std::string(name), **used, kPercentLimit, std::nullopt};
    if (*reset) row.resets_at = unix_seconds_to_rfc3339(**reset);
    return row;
}

}  // namespace

std::optional<CodexPlanLogin> read_codex_plan_login(const std::filesystem::path& codex_home) {
    auto text = platform::read_foreign_file(machine::codex_auth_file(codex_home));
    if (!text) return std::nullopt;
    auto auth = json::parse(*text);
    if (!auth || !auth->is_object()) return std::nullopt;
    if (!machine::is_chatgpt_auth(*auth)) return std::nullopt;
    auto tokens = auth->find("tokens");
    if (tokens == auth->end() || !tokens->is_object()) return std::nullopt;
    auto access = non_empty_string(*tokens, "access_token");
    if (!access) return std::nullopt;
    return CodexPlanLogin{std::move(*access), non_empty_string(*tokens, "account_id")};
}

std::expected<std::vector<QuotaSnapshot>, json::Error> codex_usage_rows(const json::Json& reply) {
    if (!reply.is_object()) return std::unexpected("invalid type: " + json::describe(reply) + ", expected an object");
    auto block = json::optional_object(reply, "rate_limit");
    if (!block) return std::unexpected(block.error());
    std::vector<QuotaSnapshot> rows;
    if (!*block) return rows;
    // Both windows are read before any row is kept: a bad member anywhere makes
    // the whole reply unreadable.
    auto primary = window_row(**block, "primary_window", "codex_monthly");
    if (!primary) return std::unexpected(primary.error());
    auto secondary = window_row(**block, "secondary_window", "codex_secondary");
    if (!secondary) return std::unexpected(secondary.error());
    if (*primary) rows.push_back(std::move(**primary));
    if (*secondary) rows.push_back(std::move(**secondary));
    return rows;
}

}  // namespace ledgerlark::providers

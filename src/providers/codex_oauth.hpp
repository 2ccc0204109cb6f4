#pragma once
// The ChatGPT plan login of the Codex CLI and the usage reply of the ChatGPT back
// end, read apart from the HTTP call so each can be checked on its own.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

struct CodexPlanLogin {
    std::string access_token;               // never empty
    std::optional<std::string> account_id;  // absent when missing or empty
};

// From auth.json of the Codex home: auth_mode "chatgpt" and a non-empty
// tokens.access_token, else nothing.
std::optional<CodexPlanLogin> read_codex_plan_login(const std::filesystem::path& codex_home);

// Window lengths in seconds: up to six hours is the five-hour row, up to eight
// days (or no usable length) the seven-day row.
inline constexpr int64_t kCodexFiveHourMaxSeconds = 21'600;
inline constexpr int64_t kCodexSevenDayMaxSeconds = 691'200;

// The rows of a WhamUsageResponse: the primary window's first, the secondary's
// second, each when present with used_percent. A member of the wrong kind (an
// integer written 18000.0 included) makes the reply unreadable.
std::expected<std::vector<QuotaSnapshot>, json::Error> codex_usage_rows(const json::Json& reply);

}  // namespace ledgerlark::providers

#pragma once
// The provider data commands: the list of provider cards (one per enabled
// provider, then one per enabled fixed-cost subscription) built from stored rows,
// and the two refreshes that write those rows before reading them back. Every
// call reads the database afresh; nothing is cached.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subscriptions.hpp"
#include "db/pool.hpp"
#include "platform/core/clock.hpp"
#include "machine/codex_detect.hpp"
#include "providers/description.hpp"
#include "providers/records.hpp"
#include "providers/service_urls.hpp"

namespace ledgerlark::commands {

inline constexpr std::string_view kBillingLogTarget = "ledgerlark_lib::commands::billing";

inline constexpr std::string_view kNoCredentialError = "No credential configured — open Settings to connect";
inline constexpr std::string_view kCannotRefreshCustom = "Cannot refresh custom subscriptions";
inline constexpr std::string_view kUnknownProviderFormat = "Unknown provider: {}";
inline constexpr std::string_view kCustomIdPrefix = "custom_";
inline constexpr std::string_view kCustomSource = "自定义订阅";
inline constexpr std::string_view kOpencodeBillingUrlKey = providers::kOpencodeBillingSetting;
inline constexpr uint32_t kHistoryDays = 30;

// The Codex billing pages: site addresses plus fixed paths.
inline constexpr std::string_view kChatgptCodexUsagePath = "/codex/settings/usage";
inline constexpr std::string_view kOpenaiUsagePath = "/usage";
inline constexpr std::string_view kOpenrouterCreditsPath = "/settings/credits";

// One row of the providers table as the list reads it.
struct ProviderRow {
    std::string id;
    std::string display_name;
    std::string category;
    std::string billing_url;
};

struct CodexBillingPages {
    std::string chatgpt_usage;
    std::string openai_usage;
    std::string openrouter_credits;
};

// The three pages on the configured site addresses.
CodexBillingPages codex_billing_pages(const providers::ServiceUrls& urls);

// What the list needs besides the database. The status and detection are asked
// anew on every call (they read the machine's files).
struct ProviderDataSources {
    std::function<providers::CredentialStatus(std::string_view provider_id)> credential_status;
    std::function<std::optional<machine::CodexDetection>()> detect_codex;
    CodexBillingPages codex_pages;
    std::shared_ptr<const platform::Clock> clock;
    // The error of the provider's last fetch while it failed (kept until its next
    // good fetch); empty or nothing: none.
    std::function<std::optional<std::string>(std::string_view provider_id)> last_failure;
};

// The billing page to show: the opencode workspace setting, the Codex page of its
// sign-in mode, or the stored page. Never fails.
std::string resolve_billing_url(const db::DbPool& pool, const ProviderRow& row, const ProviderDataSources& sources);

// The newest `fetched_at` of the provider's billing and quota rows (stored text
// unchanged); nothing when there are none or the read fails.
std::optional<std::string> newest_fetch_time(const db::DbPool& pool, std::string_view provider_id);

// One card from the stored rows; `row.billing_url` is shown as given. A provider
// whose status is not configured carries only the totals read from its own logs
// (the `_lookback_` rows), or, without any, the missing-credential error and no
// rows; otherwise `error` is the last fetch's failure. Fails only when the newest
// billing row cannot be read.
std::expected<providers::ProviderData, std::string> build_provider_data(const db::DbPool& pool,
                                                                        const ProviderRow& row,
                                                                        const ProviderDataSources& sources);

// The card of an enabled fixed-cost subscription at instant `now`.
providers::ProviderData subscription_card(const CustomSubscription& row, platform::SystemTime now);

// Enabled providers by display name then id (codex only when configured), then
// enabled subscriptions by category then name, all cards sharing one instant.
std::expected<std::vector<providers::ProviderData>, std::string> collect_provider_data(
    const db::DbPool& pool, const ProviderDataSources& sources);

// Refreshes one provider (`refresh_one` writes its rows and emits) and reads its
// card back, enabled or not, codex configured or not.
std::expected<providers::ProviderData, std::string> refresh_provider(
    const db::DbPool& pool, const ProviderDataSources& sources, std::string_view provider_id,
    const std::function<void(std::string_view provider_id)>& refresh_one);

// Runs a whole refresh cycle, then answers the list.
std::expected<std::vector<providers::ProviderData>, std::string> refresh_all_providers(
    const db::DbPool& pool, const ProviderDataSources& sources, const std::function<void()>& refresh_cycle);

// The JSON form of a list of cards.
providers::Json to_json(const std::vector<providers::ProviderData>& list);

}  // namespace ledgerlark::commands

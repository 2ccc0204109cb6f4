#include "commands/billing.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "db/queries.hpp"
#include "providers/description.hpp"
#include "providers/lookback_rows.hpp"
#include "platform/core/time_format.hpp"

namespace ledgerlark::commands {

namespace {

constexpr std::string_view kEnabledProviders =
    "SELECT id, display_name, category, billing_url FROM providers WHERE enabled = 1 ORDER BY display_name, id";
constexpr std::string_view kProviderById =
    "SELECT id, display_name, category, billing_url FROM providers WHERE id = ?";
constexpr std::string_view kEnabledSubscriptions =
    "SELECT id, name, category, cost_monthly, currency, billing_url FROM custom_subscriptions "
    "WHERE enabled = 1 ORDER BY category, name";
// MAX over both tables' maxima: the aggregate skips a table without rows, which
// the two-argument scalar max() would not (it gives null when either is null).
constexpr std::string_view kNewestFetchTime =
    "SELECT MAX(t) FROM ("
    "  SELECT MAX(fetched_at) AS t FROM billing_snapshots WHERE provider_id = ?1"
    "  UNION ALL"
    "  SELECT MAX(fetched_at) FROM quota_snapshots WHERE provider_id = ?1)";

bool listed_only_when_configured(std::string_view id) {
    const auto* description = providers::find_provider_description(id);
    return description && description->listed_when_configured;
}

ProviderRow provider_row(const db::Statement& s) { return {s.text(0), s.text(1), s.text(2), s.text(3)}; }

CustomSubscription subscription_row(const db::Statement& s) {
    CustomSubscription row;
    row.id = s.integer(0);
    row.name = s.text(1);
    row.category = s.text(2);
    row.cost_monthly = s.real(3);
    row.currency = s.text(4);
    row.billing_url = s.text(5);
    row.enabled = true;
    return row;
}

// A card without a credential. The service figures of an earlier one (a removed
// key's billing, balances and history, a signed-out tool's plan windows) are not
// this provider's figures now, so the card carries none of them; they stay stored
// and show again once a credential does. A coding tool's totals read from its
// own logs need no credential: the refresh still writes them, and the card shows
// them whatever the login. With none of those either, the card says a
// credential is missing.
providers::ProviderData local_figures_only(const db::DbPool& pool, providers::ProviderData data,
                                           const ProviderDataSources& sources) {
    if (auto stored = db::current_quota_snapshots(pool, data.provider_id)) {
        std::erase_if(stored->rows, [](const auto& q) { return !providers::is_lookback_row(q); });
        if (providers::has_lookback_figures(stored->rows)) {
            data.quotas = std::move(stored->rows);
            data.last_fetched_at = std::move(stored->fetched_at);
            if (sources.last_failure) data.error = sources.last_failure(data.provider_id);
            return data;
        }
    }
    data.error = std::string(kNoCredentialError);
    return data;
}

}  // namespace

CodexBillingPages codex_billing_pages(const providers::ServiceUrls& urls) {
    using providers::ServiceKey;
    return {urls.url(ServiceKey::ChatgptSite, kChatgptCodexUsagePath),
            urls.url(ServiceKey::OpenaiPlatform, kOpenaiUsagePath),
            urls.url(ServiceKey::OpenrouterSite, kOpenrouterCreditsPath)};
}

std::string resolve_billing_url(const db::DbPool& pool, const ProviderRow& row, const ProviderDataSources& sources) {
    const auto* description = providers::find_provider_description(row.id);
    if (!description) return row.billing_url;
    switch (description->billing_page) {
        case providers::BillingPageKind::stored: return row.billing_url;
        case providers::BillingPageKind::workspace_setting: {
            auto workspace = db::read_setting(pool, description->billing_page_setting);
            if (workspace && !workspace->empty()) return *workspace;
            return row.billing_url;
        }
        case providers::BillingPageKind::codex_login_mode: {
            auto detection = sources.detect_codex ? sources.detect_codex() : std::nullopt;
            if (!detection) return row.billing_url;
            using machine::CodexAuthMode;
            switch (detection->auth_mode) {
                case CodexAuthMode::chatgpt:
                case CodexAuthMode::local_only: return sources.codex_pages.chatgpt_usage;
                case CodexAuthMode::apikey_openai:
                case CodexAuthMode::apikey_other: return sources.codex_pages.openai_usage;
                case CodexAuthMode::apikey_openrouter: return sources.codex_pages.openrouter_credits;
            }
            return row.billing_url;
        }
    }
    return row.billing_url;
}

std::optional<std::string> newest_fetch_time(const db::DbPool& pool, std::string_view provider_id) {
    auto newest = pool.fetch_optional(kNewestFetchTime, [](const db::Statement& s) { return s.optional_text(0); },
                                      provider_id);
    if (!newest || !*newest) return std::nullopt;
    return **newest;
}

std::expected<providers::ProviderData, std::string> build_provider_data(const db::DbPool& pool,
                                                                        const ProviderRow& row,
                                                                        const ProviderDataSources& sources) {
    providers::ProviderData data;
    data.provider_id = row.id;
    data.display_name = row.display_name;
    data.category = row.category;
    data.billing_url = row.billing_url;
    data.credential = sources.credential_status(row.id);
    if (!data.credential.configured) return local_figures_only(pool, std::move(data), sources);

    auto billing = db::latest_billing_snapshot(pool, row.id);
    if (!billing) return std::unexpected(billing.error().message);
    data.billing = std::move(*billing);
    if (auto quotas = db::latest_quota_snapshots(pool, row.id)) data.quotas = std::move(*quotas);
    if (auto history = db::daily_cost_history(pool, row.id, kHistoryDays)) data.history = std::move(*history);
    if (sources.last_failure) data.error = sources.last_failure(row.id);
    data.last_fetched_at = newest_fetch_time(pool, row.id);
    return data;
}

providers::ProviderData subscription_card(const CustomSubscription& row, platform::SystemTime now) {
    const std::string id = fmt::format("{}{}", kCustomIdPrefix, row.id);
    auto [first_day, today] = providers::current_month_period(now);

    providers::ProviderData data;
    data.provider_id = id;
    data.display_name = row.name;
    data.category = row.category;
    data.billing_url = row.billing_url;
    data.billing = providers::BillingSnapshot{id, std::move(first_day), std::move(today), row.cost_monthly,
                                              row.currency, std::nullopt};
    data.last_fetched_at = platform::format_rfc3339_utc(now);
    data.credential = providers::blank_credential_status(id);
    data.credential.configured = true;
    data.credential.source = std::string(kCustomSource);
    return data;
}

std::expected<std::vector<providers::ProviderData>, std::string> collect_provider_data(
    const db::DbPool& pool, const ProviderDataSources& sources) {
    auto rows = pool.fetch_all(kEnabledProviders, provider_row);
    if (!rows) return std::unexpected(rows.error().message);

    std::vector<providers::ProviderData> list;
    list.reserve(rows->size());
    for (auto& row : *rows) {
        if (listed_only_when_configured(row.id) && !sources.credential_status(row.id).configured) continue;
        row.billing_url = resolve_billing_url(pool, row, sources);
        auto data = build_provider_data(pool, row, sources);
        if (!data) return std::unexpected(std::move(data.error()));
        list.push_back(std::move(*data));
    }

    const platform::SystemTime now = sources.clock->now();
    auto subscriptions = pool.fetch_all(kEnabledSubscriptions, subscription_row);
    if (!subscriptions) return std::unexpected(subscriptions.error().message);
    for (const auto& sub : *subscriptions) list.push_back(subscription_card(sub, now));
    return list;
}

std::expected<providers::ProviderData, std::string> refresh_provider(
    const db::DbPool& pool, const ProviderDataSources& sources, std::string_view provider_id,
    const std::function<void(std::string_view provider_id)>& refresh_one) {
    if (provider_id.starts_with(kCustomIdPrefix)) return std::unexpected(std::string(kCannotRefreshCustom));
    refresh_one(provider_id);

    auto row = pool.fetch_optional(kProviderById, provider_row, provider_id);
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::unexpected(fmt::format(fmt::runtime(kUnknownProviderFormat), provider_id));
    ProviderRow found = std::move(**row);
    found.billing_url = resolve_billing_url(pool, found, sources);
    return build_provider_data(pool, found, sources);
}

std::expected<std::vector<providers::ProviderData>, std::string> refresh_all_providers(
    const db::DbPool& pool, const ProviderDataSources& sources, const std::function<void()>& refresh_cycle) {
    refresh_cycle();
    return collect_provider_data(pool, sources);
}

providers::Json to_json(const std::vector<providers::ProviderData>& list) {
    providers::Json out = providers::Json::array();
    for (const auto& data : list) out.push_back(data);
    return out;
}

}  // namespace ledgerlark::commands

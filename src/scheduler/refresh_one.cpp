#include <exception>
#include <optional>

#include "db/queries.hpp"
#include "local_usage/lookback.hpp"
#include "platform/core/log.hpp"
#include "providers/claude_code.hpp"
#include "providers/codex_detect.hpp"
#include "providers/cursor.hpp"
#include "scheduler/codex_rows.hpp"
#include "scheduler/refresh.hpp"

namespace ledgerlark::scheduler {
namespace {

constexpr std::string_view kCursor = "cursor";
constexpr std::string_view kClaudeCode = "claude_code";
constexpr std::string_view kCodex = "codex";
constexpr std::string_view kOpenCode = "opencode";

const log::Logger& logger() { return log::get(kLogTarget); }

// Adds the look-back rows of the three coding tools, and for Codex the set-up rows.
void add_local_rows(const state::AppHandle& app, std::string_view provider_id, uint32_t window_days,
                    std::vector<providers::QuotaSnapshot>& quotas) {
    const local_usage::ReadContext ctx{*app.env, *app.clock};
    if (provider_id == kOpenCode) {
        local_usage::merge_lookback_quotas(provider_id, quotas, local_usage::opencode_local_usage(window_days, ctx));
    } else if (provider_id == kClaudeCode) {
        local_usage::merge_lookback_quotas(provider_id, quotas, local_usage::claude_local_usage(window_days, ctx));
    } else if (provider_id == kCodex) {
        // One detection serves both the cost estimate's mode and the set-up rows.
        const auto detection = providers::detect_codex_credential(*app.env);
        std::optional<providers::CodexAuthMode> mode;
        if (detection) mode = detection->auth_mode;
        local_usage::merge_lookback_quotas(provider_id, quotas,
                                           local_usage::codex_local_usage(window_days, ctx, mode));
        if (detection) {
            remove_codex_plan_rows(quotas);
            auto rows = codex_plan_rows(*detection);
            quotas.insert(quotas.end(), rows.begin(), rows.end());
        }
    }
}

}  // namespace

bool codex_configured(const platform::Environment& env) { return providers::detect_codex_credential(env).has_value(); }

std::optional<std::string> resolve_refresh_credential(const state::AppHandle& app, const db::DbPool& pool,
                                                      const db::SecretStore& secrets, std::string_view provider_id) {
    if (auto stored = db::load_credential(pool, secrets, provider_id)) return stored;
    const auto& log = logger();
    if (provider_id == kCursor) {
        if (auto token = providers::read_cursor_token(*app.env)) {
            log.debug("cursor: auto-read session token from local DB");
            return token;
        }
        log.debug("No credential for {}, skipping", provider_id);
        return std::nullopt;
    }
    if (provider_id == kClaudeCode) {
        if (auto token = providers::read_claude_oauth_token(*app.env)) {
            log.debug("claude_code: auto-read OAuth token from ~/.claude");
            return token;
        }
        log.debug("claude_code: no OAuth token — local lookback only");
        return std::string();
    }
    if (provider_id == kCodex) {
        if (codex_configured(*app.env) || db::credential_exists(pool, kCodex)) {
            log.debug("codex: local session scan");
            return std::string();
        }
        log.debug("codex: not configured — skipping");
        return std::nullopt;
    }
    if (provider_id == kOpenCode) {
        log.debug("opencode: optional API key — local lookback always attempted");
        return std::string();
    }
    log.debug("No credential for {}, skipping", provider_id);
    return std::nullopt;
}

void refresh_one_provider(const state::AppHandle& app, const db::DbPool& pool,
                          const providers::ProviderRegistry& registry, const db::SecretStore& secrets,
                          std::string_view provider_id, bool emit) {
    auto credential = resolve_refresh_credential(app, pool, secrets, provider_id);
    if (!credential) return;
    auto client = registry.get(provider_id);
    if (!client) return;

    const auto& log = logger();
    log.info("Fetching {}…", provider_id);
    providers::ProviderData data;
    try {
        data = client->fetch_provider_data(*credential);
    } catch (const std::exception& e) {  // a client fault must not end the cycle
        data.error = e.what();
    }
    credential.reset();  // used for this one fetch only

    const uint32_t window_days = db::read_usage_lookback_days(pool);
    add_local_rows(app, provider_id, window_days, data.quotas);

    if (data.error && data.quotas.empty() && !data.billing)
        log.warn("Fetch {} failed: {}", provider_id, *data.error);

    // Two separate writes: a failure of one does not stop the other.
    if (data.billing) {
        if (auto r = db::insert_billing_snapshot(pool, *data.billing); !r)
            log.warn("DB insert billing {}: {}", provider_id, r.error().message);
    }
    if (!data.quotas.empty()) {
        if (auto r = db::replace_quota_snapshots(pool, provider_id, data.quotas); !r)
            log.warn("DB replace quotas {}: {}", provider_id, r.error().message);
    }
    if (emit) app.emit(std::string(kProviderDataUpdatedEvent));
}

}  // namespace ledgerlark::scheduler

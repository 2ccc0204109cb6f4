#include "commands/credentials.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "commands/billing.hpp"
#include "credential_status/mask_secret.hpp"
#include "db/credentials.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::commands {

void to_json(providers::Json& j, const AutoDetectSummary& v) {
    j = providers::Json::object();
    j["found"] = v.found;
    j["total"] = v.total;
    j["provider_ids"] = v.provider_ids;
}

std::expected<void, std::string> save_credential(const db::DbPool& pool, const platform::secret::SecretStore& secrets,
                                                 std::string_view provider_id, std::string_view credential) {
    auto stored = db::store_credential(pool, secrets, provider_id, credential);
    if (!stored) return std::unexpected(std::move(stored.error().message));
    return {};
}

std::expected<void, std::string> delete_credential(const db::DbPool& pool,
                                                   const platform::secret::SecretStore& secrets,
                                                   std::string_view provider_id) {
    auto removed = db::remove_credential(pool, secrets, provider_id);
    if (!removed) return std::unexpected(std::move(removed.error().message));
    return {};
}

std::optional<std::string> test_credential(const providers::ProviderRegistry& registry, std::string_view provider_id,
                                           std::string_view credential) {
    auto client = registry.get(provider_id);
    if (!client) return fmt::format(fmt::runtime(kUnknownProviderFormat), provider_id);
    auto billing = client->fetch_billing(credential);
    if (billing) return std::nullopt;
    return providers::provider_error_message(billing.error());
}

std::expected<std::optional<std::string>, std::string> auto_detect_credential(
    platform::runtime::Task<std::optional<std::string>> search, std::string_view provider_id) {
    auto found = std::move(search).await();
    if (!found) return std::unexpected(std::move(found.error()));
    log::get(kCredentialsLogTarget).info("auto_detect_credential({}) -> found={}", provider_id, found->has_value());
    if (!*found) return std::optional<std::string>();
    return credential_status::mask_secret(**found);
}

std::expected<AutoDetectSummary, std::string> run_auto_detect_all(
    platform::runtime::Task<auto_detect::DetectedCredentials> search, state::AppState& state,
    const FindsEmitter& emit) {
    auto found = std::move(search).await();
    if (!found) return std::unexpected(std::move(found.error()));

    // The lock is held only for the replacement; a broken guard keeps its map.
    state.auto_detect_results.replace(*found);

    const auto& log = log::get(kCredentialsLogTarget);
    AutoDetectSummary summary;
    for (const auto& [id, credential] : *found) {
        auto stored = db::store_credential(state.db, *state.secrets, id, credential);
        if (!stored) return std::unexpected(std::move(stored.error().message));
        log.info("auto-detect: saved credential for {}", id);
        summary.provider_ids.push_back(id);
    }
    emit(*found);
    summary.found = found->size();
    return summary;
}

}  // namespace ledgerlark::commands

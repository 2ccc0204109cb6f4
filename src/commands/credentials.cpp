#include "commands/credentials.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "commands/billing.hpp"
#include "credential_status/mask_secret.hpp"
#include "db/credentials.hpp"
#include "platform/core/log.hpp"
#include "platform/core/unicode_text.hpp"
#include "providers/provider_ids.hpp"

namespace ledgerlark::commands {

void to_json(providers::Json& j, const AutoDetectSummary& v) {
    j = providers::Json::object();
    j["found"] = v.found;
    j["total"] = v.total;
    j["provider_ids"] = v.provider_ids;
}

std::optional<std::string> refuse_credential(std::string_view provider_id, std::string_view credential) {
    if (std::ranges::find(providers::kProviderOrder, provider_id) == providers::kProviderOrder.end())
        return fmt::format(fmt::runtime(kUnknownProviderFormat), provider_id);
    if (platform::trim_unicode(credential).empty()) return std::string(kCredentialBlank);
    if (credential.size() > kMaxCredentialBytes) return std::string(kCredentialTooLong);
    for (size_t i = 0; i < credential.size(); ++i) {
        const auto c = static_cast<unsigned char>(credential[i]);
        // C0 controls, DEL, and C1 controls (U+0080 to U+009F, 0xC2 0x80-0x9F in UTF-8).
        const bool c1 = c == 0xC2 && i + 1 < credential.size() &&
                        static_cast<unsigned char>(credential[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(credential[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return std::string(kCredentialControlCharacters);
    }
    return std::nullopt;
}

std::expected<void, std::string> save_credential(state::AppState& state, std::string_view provider_id,
                                                 std::string_view credential) {
    if (auto refused = refuse_credential(provider_id, credential)) return std::unexpected(std::move(*refused));
    const auto held = state.credential_locks.lock(provider_id);
    auto stored = db::store_credential(state.db, *state.secrets, provider_id, credential);
    if (!stored) return std::unexpected(std::move(stored.error().message));
    state.found_keys.changed_by_user(provider_id);
    return {};
}

std::expected<void, std::string> delete_credential(state::AppState& state, std::string_view provider_id) {
    const auto held = state.credential_locks.lock(provider_id);
    auto removed = db::remove_credential(state.db, *state.secrets, provider_id);
    if (!removed) return std::unexpected(std::move(removed.error().message));
    state.found_keys.changed_by_user(provider_id);
    return {};
}

std::optional<std::string> test_credential(const providers::ProviderRegistry& registry, std::string_view provider_id,
                                           std::string_view credential) {
    auto client = registry.get(provider_id);
    if (!client) return fmt::format(fmt::runtime(kUnknownProviderFormat), provider_id);
    auto checked = client->check_credential(credential);
    if (checked) return std::nullopt;
    return providers::provider_error_message(checked.error());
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
    platform::runtime::Task<auto_detect::Finds> search, state::FoundKeys::SearchMark began, state::AppState& state,
    const FindsEmitter& emit, const ToolFileSources& sources) {
    auto finds = std::move(search).await();
    if (!finds) return std::unexpected(std::move(finds.error()));
    const auto& found = finds->credentials;

    // The lock is held only for the replacement; a broken guard keeps its map.
    state.auto_detect_results.replace(found);

    const auto& log = log::get(kCredentialsLogTarget);
    AutoDetectSummary summary;
    for (const auto& [id, credential] : found) {
        summary.provider_ids.push_back(id);
        const auto held = state.credential_locks.lock(id);
            if (state.found_keys.changed_since(id, began)) continue;  // the user's change stands
        state::FoundKeys::KeySource source;
        if (sources && finds->in_tool_files.contains(id)) source = sources(id);
        state.found_keys.saving(id, credential, began, std::move(source));
        auto stored = db::store_credential(state.db, *state.secrets, id, credential);
        state.found_keys.saved(id, stored ? std::nullopt : std::optional(stored.error().message));
        if (!stored) return std::unexpected(std::move(stored.error().message));
        log.info("auto-detect: saved credential for {}", id);
    }
    emit(found);
    summary.found = found.size();
    return summary;
}

}  // namespace ledgerlark::commands

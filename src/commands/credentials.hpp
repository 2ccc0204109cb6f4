#pragma once
// The credential commands: store or remove a credential the user typed, ask a
// provider's status, try a credential against the provider's service, and search
// the machine for one provider or for all. A credential never leaves this
// layer: answers carry mask_secret forms, ids with true, or failure texts.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auto_detect/credential_search.hpp"
#include "db/pool.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/secret/secret_store.hpp"
#include "providers/records.hpp"
#include "providers/registry.hpp"
#include "state/app_state.hpp"

namespace ledgerlark::commands {

inline constexpr std::string_view kCredentialsLogTarget = "ledgerlark_lib::commands::credentials";
inline constexpr std::size_t kSearchedProviderCount = auto_detect::kSearchedProviders.size();

// The answer of run_auto_detect_all.
struct AutoDetectSummary {
    std::size_t found = 0;
    std::size_t total = kSearchedProviderCount;
    std::vector<std::string> provider_ids;
    bool operator==(const AutoDetectSummary&) const = default;
};
void to_json(providers::Json& j, const AutoDetectSummary& v);

// A key no request could ever carry, or one for no provider, is refused before
// anything is stored: an unknown provider id, an empty key or one of white space
// only (every request would send an empty credential), more than 4 KiB, or a
// control character (a line break, say, which every request would then refuse
// to send).
inline constexpr std::size_t kMaxCredentialBytes = 4096;
inline constexpr std::string_view kCredentialBlank = "Key is empty: enter the key to save";
inline constexpr std::string_view kCredentialTooLong = "Key too long: at most 4096 bytes";
inline constexpr std::string_view kCredentialControlCharacters =
    "Key contains a control character (a line break, tab or similar)";
std::optional<std::string> refuse_credential(std::string_view provider_id, std::string_view credential);

// Stores the text as given once refuse_credential passes it; the refusal or the database layer's text on failure. One change of the
// provider's credential at a time (the state's credential lock); after a
// success the stored key comes before the key found on the machine.
std::expected<void, std::string> save_credential(state::AppState& state, std::string_view provider_id,
                                                 std::string_view credential);

// Removing what is not there succeeds. Under the same lock as save_credential.
std::expected<void, std::string> delete_credential(state::AppState& state, std::string_view provider_id);

// The provider's own call with the credential (Provider::check_credential):
// nothing when it passed, else the failure's display text ("Unknown provider: {}"
// for an id with no client).
std::optional<std::string> test_credential(const providers::ProviderRegistry& registry, std::string_view provider_id,
                                           std::string_view credential);

// Awaits one provider's search (started on the blocking pool) and answers its
// mask_secret form, or nothing when not found; the runtime's text when the
// search task failed. Logs only the id and whether something was found.
std::expected<std::optional<std::string>, std::string> auto_detect_credential(
    platform::runtime::Task<std::optional<std::string>> search, std::string_view provider_id);

// Sends the presence map of the finds to the pages; failures are the caller's to
// ignore.
using FindsEmitter = std::function<void(const auto_detect::DetectedCredentials&)>;

// The source that reads a provider's find in its tool's own files again
// (auto_detect::tool_file_source over the program's environment and home).
using ToolFileSources = std::function<state::FoundKeys::KeySource(std::string_view provider_id)>;

// Awaits the full search (started on the blocking pool after `began` was taken
// from the state's found keys); then the finds replace the state's search
// result, each is stored under its provider's lock and kept in the state's
// found keys with its save's outcome and, for a find in a tool's files, its
// source (the first store failure ends the call with its text, without the
// event) and the event names the providers. A provider whose key the user
// saved or deleted after `began` keeps the user's: its find is neither stored
// nor used.
std::expected<AutoDetectSummary, std::string> run_auto_detect_all(
    platform::runtime::Task<auto_detect::Finds> search, state::FoundKeys::SearchMark began, state::AppState& state,
    const FindsEmitter& emit, const ToolFileSources& sources = {});

}  // namespace ledgerlark::commands

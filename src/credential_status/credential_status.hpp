#pragma once
// Where a provider's credential comes from and how to show it: saved in the
// application, found on the machine, or a coding tool's own sign-in or logs.
// The result carries fixed labels and mask_secret forms only, never a credential.
#include <filesystem>
#include <optional>
#include <string_view>

#include "db/pool.hpp"
#include "platform/core/env.hpp"
#include "platform/secret/secret_store.hpp"
#include "providers/records.hpp"

namespace ledgerlark::credential_status {

// Source labels, shown as they are.
inline constexpr std::string_view kSourceAppSaved = "应用内已保存";
inline constexpr std::string_view kSourceAutoDetectedPrefix = "自动检测 · ";  // + the variable label
inline constexpr std::string_view kSourceAppSessionToken = "应用内 Session Token";
inline constexpr std::string_view kSourceLocalCli = "本地 CLI";
inline constexpr std::string_view kSourceAppApiKey = "应用内 API Key";
inline constexpr std::string_view kSourceCliPlan = "本地 CLI · 套餐订阅";
inline constexpr std::string_view kSourceCliApiKey = "本地 CLI · API Key";
inline constexpr std::string_view kSourceCliLocalLogs = "本地 CLI · 本地日志";
inline constexpr std::string_view kSourceAppToken = "应用内 Token";

// Hints that stand for what was found when there is no credential to mask.
inline constexpr std::string_view kHintPlan = "套餐订阅";
inline constexpr std::string_view kHintPlanSeparator = " · ";
inline constexpr std::string_view kHintLocalLogs = "本地日志";

// Kinds of login.
inline constexpr std::string_view kAuthSession = "session";
inline constexpr std::string_view kAuthApiKey = "apikey";
inline constexpr std::string_view kAuthLocal = "local";
inline constexpr std::string_view kAuthOAuth = "oauth";

// The variable label of "自动检测 · {}" for a generic provider (its description's).
std::string_view auto_detect_label(std::string_view provider_id);

// A key found on the machine that the refreshes use in place of a saved one
// (the state's found keys): the row shows that key, as found rather than saved
// while its save failed. `key` is nothing when the tool's files that held it
// hold none now.
struct FoundInUse {
    std::optional<std::string> key;
    bool save_failed = false;
};

// The status of one provider. A database or secret-store failure counts as
// nothing saved; every missing file, variable or token as nothing found. Reads
// the database, the environment and the files afresh; blocks while it does.
// With a found key in use, that key stands for both the saved text and the
// search's find.
providers::CredentialStatus build_credential_status(const db::DbPool& pool,
                                                    const platform::secret::SecretStore& secrets,
                                                    std::string_view provider_id, const platform::Environment& env,
                                                    const std::optional<std::filesystem::path>& home,
                                                    const std::optional<FoundInUse>& found_in_use = std::nullopt);

// Whether Claude Code has left logs here: a *.jsonl file directly in ~/.claude,
// or one at any depth of the projects folder of a config folder the look-back
// reads (claude_code_roots), where current releases write them. Each listing
// stops at the first one.
bool claude_code_has_local_logs(const platform::Environment& env, const std::optional<std::filesystem::path>& home);

}  // namespace ledgerlark::credential_status

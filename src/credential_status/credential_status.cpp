#include "credential_status/credential_status.hpp"

#include <system_error>

#include "auto_detect/credential_search.hpp"
#include "credential_status/mask_secret.hpp"
#include "db/credentials.hpp"
#include "local_usage/lookback.hpp"
#include "machine/claude_code_home.hpp"
#include "machine/codex_detect.hpp"
#include "providers/description.hpp"

namespace ledgerlark::credential_status {
namespace {

using providers::CredentialStatus;
using Home = std::optional<std::filesystem::path>;
using Text = std::optional<std::string>;

// The label of a provider without a description.
constexpr std::string_view kDefaultDetectLabel = "环境变量 / 配置文件";

// What every provider's row starts from.
struct Inputs {
    std::string_view id;
    bool saved;  // A: a credential row exists
    Text stored;  // S: the stored text
    const platform::Environment& env;
    const Home& home;

    // The credential search, run at most once per status: it reads files and
    // start-up scripts, and a row may ask for its find more than once.
    const Text& detect() const {
        if (!found) found = auto_detect::auto_detect_provider(id, env, home);
        return *found;
    }
    mutable std::optional<Text> found;
};

Text mask(const Text& text) {
    if (!text) return std::nullopt;
    return mask_secret(*text);
}

Text first_mask(const Text& a, const Text& b) { return a ? mask(a) : mask(b); }

void set_found(CredentialStatus& st, std::string_view source, std::optional<std::string_view> auth, bool detected) {
    st.source = std::string(source);
    if (auth) st.auth_mode = std::string(*auth);
    st.auto_detected = detected;
    st.configured = true;
}

void key_row(CredentialStatus& st, const Inputs& in) {
    const Text& found = in.detect();
    if (in.saved) {
        set_found(st, kSourceAppSaved, std::nullopt, false);
        st.masked_hint = first_mask(in.stored, found);
    } else if (found) {
        set_found(st, std::string(kSourceAutoDetectedPrefix) + std::string(auto_detect_label(in.id)), std::nullopt,
                  true);
        st.masked_hint = first_mask(in.stored, found);
    } else {
        st.masked_hint = mask(in.stored);
    }
}

// Saved, or found on the machine, for a tool whose own find outranks the stored
// credential in the hint. False when neither applies.
bool saved_or_found_row(CredentialStatus& st, const Inputs& in, const Text& found, std::string_view saved_source,
                        std::string_view found_source, std::string_view auth) {
    if (in.saved) {
        set_found(st, saved_source, auth, false);
        st.masked_hint = first_mask(found, in.stored);
    } else if (found) {
        set_found(st, found_source, auth, true);
        st.masked_hint = mask(found);
    } else {
        return false;
    }
    return true;
}

void tool_session_row(CredentialStatus& st, const Inputs& in) {
    if (!saved_or_found_row(st, in, in.detect(), kSourceAppSessionToken, kSourceLocalCli, kAuthSession))
        st.masked_hint = mask(in.stored);
}

void codex_login_row(CredentialStatus& st, const Inputs& in) {
    const auto detection = machine::detect_codex_credential(in.env);
    if (!detection) {
        if (in.saved) {
            set_found(st, kSourceAppApiKey, machine::codex_auth_mode_name(machine::CodexAuthMode::apikey_openai),
                      false);
            st.masked_hint = mask(in.stored);
        }
        return;
    }
    st.detail = detection->plan_type;
    const auto mode_name = machine::codex_auth_mode_name(detection->auth_mode);
    switch (detection->auth_mode) {
        case machine::CodexAuthMode::chatgpt: {
            set_found(st, kSourceCliPlan, mode_name, !in.saved);
            std::string hint(kHintPlan);
            if (detection->plan_type) hint += std::string(kHintPlanSeparator) + *detection->plan_type;
            st.masked_hint = std::move(hint);
            break;
        }
        case machine::CodexAuthMode::apikey_openai:
        case machine::CodexAuthMode::apikey_openrouter:
        case machine::CodexAuthMode::apikey_other:
            set_found(st, in.saved ? kSourceAppApiKey : kSourceCliApiKey, mode_name, !in.saved);
            st.masked_hint = first_mask(detection->api_key, in.stored);
            break;
        case machine::CodexAuthMode::local_only:
            set_found(st, kSourceCliLocalLogs, mode_name, !in.saved);
            st.masked_hint = first_mask(detection->api_key, in.stored);
            break;
    }
}

bool opencode_has_local_db(const platform::Environment& env) {
    auto path = local_usage::opencode_db_path(env);
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

void key_or_local_database_row(CredentialStatus& st, const Inputs& in) {
    if (saved_or_found_row(st, in, in.detect(), kSourceAppApiKey, kSourceCliApiKey, kAuthApiKey)) return;
    if (opencode_has_local_db(in.env)) set_found(st, kSourceCliLocalLogs, kAuthLocal, false);
    st.masked_hint = mask(in.stored);
}

void oauth_or_local_logs_row(CredentialStatus& st, const Inputs& in) {
    if (machine::read_claude_oauth_token(in.env)) {
        set_found(st, kSourceCliPlan, kAuthOAuth, !in.saved);
        // Read again: the hint shows the token as it is now.
        st.masked_hint = mask(machine::read_claude_oauth_token(in.env));
    } else if (claude_code_has_local_logs(in.env, in.home)) {
        set_found(st, in.saved ? kSourceAppToken : kSourceCliLocalLogs, kAuthLocal, !in.saved);
        st.masked_hint = std::string(kHintLocalLogs);
    } else if (in.saved) {
        set_found(st, kSourceAppToken, kAuthOAuth, false);
        st.masked_hint = mask(in.stored);
    } else {
        st.masked_hint = mask(in.stored);
    }
}

}  // namespace

std::string_view auto_detect_label(std::string_view provider_id) {
    const auto* description = providers::find_provider_description(provider_id);
    return description ? description->detect_label : kDefaultDetectLabel;
}

bool claude_code_has_local_logs(const platform::Environment& env, const Home& home) {
    const auto is_log = [](const std::filesystem::directory_entry& e) {
        return e.path().extension() == machine::kClaudeCodeLogExtension;
    };
    std::error_code ec;
    if (home) {
        std::filesystem::directory_iterator it(machine::claude_code_dir(*home), ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            if (is_log(*it)) return true;
    }
    for (const auto& root : machine::claude_code_roots(env)) {
        std::filesystem::recursive_directory_iterator it(
            root / machine::kClaudeCodeProjectsDir, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (is_log(*it)) return true;
        ec.clear();
    }
    return false;
}

CredentialStatus build_credential_status(const db::DbPool& pool, const platform::secret::SecretStore& secrets,
                                         std::string_view provider_id, const platform::Environment& env,
                                         const Home& home, const std::optional<FoundInUse>& found_in_use) {
    bool saved = db::credential_exists(pool, provider_id);
    Inputs in{provider_id, saved, std::nullopt, env, home};
    if (found_in_use) {
        // The refreshes use the found key, whatever an older saved one says; a
        // key whose save failed is not the saved one.
        in.saved = saved = saved && !found_in_use->save_failed;
        if (in.saved) in.stored = found_in_use->key;
        in.found.emplace(found_in_use->key);
    } else {
        in.stored = db::load_credential(pool, secrets, provider_id);
    }

    CredentialStatus st = providers::blank_credential_status(std::string(provider_id));
    const auto* description = providers::find_provider_description(provider_id);
    using providers::StatusKind;
    switch (description ? description->status : StatusKind::key) {
        case StatusKind::key: key_row(st, in); break;
        case StatusKind::tool_session: tool_session_row(st, in); break;
        case StatusKind::codex_login: codex_login_row(st, in); break;
        case StatusKind::key_or_local_database: key_or_local_database_row(st, in); break;
        case StatusKind::oauth_or_local_logs: oauth_or_local_logs_row(st, in); break;
    }

    if (!st.masked_hint) st.masked_hint = in.stored ? mask(in.stored) : mask(in.detect());
    st.app_saved = saved;
    return st;
}

}  // namespace ledgerlark::credential_status

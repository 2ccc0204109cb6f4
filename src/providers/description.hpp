#pragma once
// What each provider is, written once: the seeds, the clients' four fixed
// texts, the credential search, the status, the detection report, the billing
// list and the alert checks read from this table.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/env.hpp"
#include "providers/service_urls.hpp"

namespace ledgerlark::providers {

inline constexpr std::string_view kCategoryAi = "AI";
inline constexpr std::string_view kCategoryDevTools = "DevTools";

// The setting that holds OpenCode's workspace billing page.
inline constexpr std::string_view kOpencodeBillingSetting = "opencode_billing_url";

// A reader of a credential kept in a tool's or service's own files on the
// machine (or in a login the tool keeps); `home` is the search's home folder.
using MachineReader = std::optional<std::string> (*)(const platform::Environment& env,
                                                     const std::optional<std::filesystem::path>& home);

// The files a MachineReader reads, for a key that a coding tool keeps in its own
// files and may rewrite while the program runs (a login it renews).
using MachineFiles = std::vector<std::filesystem::path> (*)(const platform::Environment& env,
                                                            const std::optional<std::filesystem::path>& home);

enum class SearchStepKind {
    // Stops the whole search (nothing found) when the first of `variables` that is
    // set, normalised, names none of `hosts`: the client points elsewhere.
    official_host,
    // The first of `variables` that is set.
    variables,
    // The first of `variables` whose value begins with `prefix` and not with
    // `refused_prefix` (when one is given).
    prefixed_variables,
    // A base-address variable that points at this provider's service, with the key
    // of its family (see base_url_hosts).
    base_url,
    // `reader`.
    machine,
};

// One step of a provider's credential search; the steps run in order and the
// first find wins.
struct SearchStep {
    SearchStepKind kind;
    std::span<const std::string_view> variables = {};
    std::span<const std::string_view> hosts = {};
    std::string_view prefix = {};
    std::string_view refused_prefix = {};
    MachineReader reader = nullptr;
    // Set for a reader of a coding tool's own files: its find is read again from
    // them whenever one of these files changed.
    MachineFiles files = nullptr;
};

// How the credential status of a provider is put together.
enum class StatusKind {
    // Saved in the application, else found by the search ("自动检测 · {label}").
    key,
    // A tool's session token: saved, else found on the machine by the tool's login.
    tool_session,
    // The Codex CLI's login modes: plan, API key or local logs.
    codex_login,
    // An API key saved or found, else the tool's local database.
    key_or_local_database,
    // The tool's OAuth token, else its local logs, else the saved token.
    oauth_or_local_logs,
};

// Where the balance of a balance alert comes from.
enum class BalanceKind {
    // The provider reports no balance (its billing row is a period's cost): a
    // balance rule on it never fires.
    none,
    // Of the newest quota rows whose type begins with `balance_quota` and that
    // have a value, the one holding the most; its currency is the code the type
    // ends with ("deepseek_balance_usd": USD).
    quota_by_prefix,
    // The first newest quota row of one of `balance_quotas`: its value in USD when
    // set, else the billing row's amount in USD.
    usd_quota_else_billing,
};

struct BalanceRule {
    BalanceKind kind = BalanceKind::none;
    std::string_view balance_quota = {};
    std::span<const std::string_view> balance_quotas = {};
    // The balance's currency until a stored row names one.
    std::string_view currency = {};
};

// The quota rows a quota alert reads: the rows of these types, the value in
// `limit_val` or `used`, and the alert's text ({} takes the percentage as
// written, one decimal).
enum class QuotaValue { used, limit_val };
struct QuotaAlertRule {
    std::span<const std::string_view> quota_types = {};
    QuotaValue value = QuotaValue::used;
    std::string_view message = {};
};

// How the billing list links the provider's billing page.
enum class BillingPageKind {
    // The page stored in the provider's row.
    stored,
    // The workspace page saved in the setting `billing_page_setting`, when set.
    workspace_setting,
    // The page of the Codex CLI's login mode (plan, OpenAI key, OpenRouter key).
    codex_login_mode,
};

struct ProviderDescription {
    std::string_view id;
    std::string_view display_name;
    std::string_view category;
    // The service's billing or usage page: a site whose address is a setting, and a path.
    ServiceKey billing_site;
    std::string_view billing_path;
    // The page seeded into a new database when it differs from the client's.
    std::optional<std::string_view> seeded_billing_path;
    // The variable named in "自动检测 · {}" when the search finds a key.
    std::string_view detect_label;
    // The credential search, in order.
    std::span<const SearchStep> search;
    // The variables the detection report shows as set or not.
    std::span<const std::string_view> report_variables = {};
    StatusKind status = StatusKind::key;
    BalanceRule balance = {};
    QuotaAlertRule quota_alert = {};
    BillingPageKind billing_page = BillingPageKind::stored;
    std::string_view billing_page_setting = {};
    // Listed among the providers only while its credential status is configured.
    bool listed_when_configured = false;
    // A key beginning with this is this provider's own, never another's.
    std::string_view own_key_prefix = {};
};

// Every provider, in the order of the registry, the seeds and the search.
std::span<const ProviderDescription> provider_descriptions();

// The description of that id, or nullptr for an unknown id.
const ProviderDescription* find_provider_description(std::string_view id);

// A host marker of a base address and the provider whose service it names.
struct BaseUrlHost {
    std::string_view marker;
    std::string_view provider;
};

// The host markers, in the order they are tried: the first one contained wins.
std::span<const BaseUrlHost> base_url_hosts();

// The provider that owns keys beginning as `key` does, or nullptr.
const ProviderDescription* owner_of_key(std::string_view key);

// The billing page with the configured site address.
std::string billing_page(const ProviderDescription& description, const ServiceUrls& urls);

// The billing page a new database starts with (the compiled-in site address).
std::string seeded_billing_page(const ProviderDescription& description);

}  // namespace ledgerlark::providers

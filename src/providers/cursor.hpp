#pragma once
// The Cursor client: the current billing cycle's api and auto usage from the
// Cursor dashboard service, and the reader of the session token that the Cursor
// editor keeps in its SQLite state database.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"
#include "providers/provider.hpp"

namespace ledgerlark::providers {

class CursorProvider final : public Provider {
public:
    using Provider::Provider;

    std::string id() const override;
    std::string display_name() const override;
    std::string category() const override;
    std::string billing_url() const override;

    // Always NotConfigured; nothing is sent.
    std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const override;
    // GetCurrentPeriodUsage, then GetAggregatedUsageEvents (whose failure only
    // leaves the token sums at zero), as the rows cursor_api and cursor_auto.
    std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(std::string_view credential) const override;
};

// ${XDG_CONFIG_HOME:-~/.config}/Cursor/User/globalStorage/state.vscdb, or nothing
// without an absolute XDG_CONFIG_HOME or a home folder.
std::optional<std::filesystem::path> cursor_state_db_path(const platform::Environment& env);

// The value of cursorAuth/accessToken in the editor's ItemTable when it is text.
// The database is opened read-only (immutable when WAL-mode files are missing, so
// nothing appears beside it) and closed again. Logs only a missing file, at DEBUG.
std::optional<std::string> read_cursor_token(const platform::Environment& env);
std::optional<std::string> read_cursor_token();  // the process environment

// A count as the service writes it: a decimal number in a text (sign, digits,
// fraction, exponent); anything else reads as 0.
double cursor_token_count(std::string_view text);

}  // namespace ledgerlark::providers

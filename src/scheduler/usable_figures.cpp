#include "scheduler/usable_figures.hpp"

#include <array>
#include <cmath>

namespace ledgerlark::scheduler {
namespace {

// The rows whose figure is a percentage used, and the field that holds it.
enum class Field { used, limit_val };
struct PercentRow {
    std::string_view quota_type;
    Field field;
};
constexpr std::array kPercentRows = {
    PercentRow{"claude_code_five_hour", Field::used}, PercentRow{"claude_code_seven_day", Field::used},
    PercentRow{"codex_five_hour", Field::used},       PercentRow{"codex_seven_day", Field::used},
    PercentRow{"codex_monthly", Field::used},         PercentRow{"codex_secondary", Field::used},
    PercentRow{"cursor_api", Field::limit_val},       PercentRow{"cursor_auto", Field::limit_val},
};

bool is_percent(std::string_view quota_type, Field field) {
    for (const auto& row : kPercentRows)
        if (row.quota_type == quota_type && row.field == field) return true;
    return false;
}

void check(std::optional<double>& value, const providers::QuotaSnapshot& row, Field field, const log::Logger& log) {
    if (!value) return;
    const bool percent = is_percent(row.quota_type, field);
    const bool usable = std::isfinite(*value) && (!percent || (*value >= 0 && *value <= kMaxPercent));
    if (usable) return;
    log.debug("{}: {}.{} = {} is not a usable figure — counted as missing", row.provider_id, row.quota_type,
              field == Field::used ? "used" : "limit_val", *value);
    value.reset();
}

}  // namespace

void drop_unusable_figures(providers::ProviderData& data, const log::Logger& log) {
    for (auto& row : data.quotas) {
        check(row.used, row, Field::used, log);
        check(row.limit_val, row, Field::limit_val, log);
    }
    if (data.billing && !std::isfinite(data.billing->cost_usd)) {
        log.debug("{}: billing amount {} is not a usable figure — counted as missing", data.provider_id,
                  data.billing->cost_usd);
        data.billing.reset();
    }
    if (data.billing && data.billing->raw_json && data.billing->raw_json->size() > kMaxStoredReplyBytes)
        data.billing->raw_json.reset();
}

}  // namespace ledgerlark::scheduler

#include "providers/codex_rows.hpp"

#include <algorithm>
#include <string>

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kCodexId = "codex";

QuotaSnapshot codex_row(std::string_view type, double used) {
    QuotaSnapshot row;
    row.provider_id = std::string(kCodexId);
    row.quota_type = std::string(type);
    row.used = used;
    return row;
}

}  // namespace

double codex_plan_code(std::string_view plan_type) {
    std::string lower(plan_type);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (lower == "free") return 0;
    if (lower == "plus") return 1;
    if (lower == "pro") return 2;
    if (lower == "team" || lower == "enterprise") return 3;
    if (lower == "business") return 4;
    if (lower == "edu") return 5;
    if (lower == "go") return 6;
    return kUnknownPlanCode;
}

std::vector<QuotaSnapshot> codex_plan_rows(const machine::CodexDetection& detection) {
    std::vector<QuotaSnapshot> rows;
    rows.push_back(codex_row(kCodexAuthModeRow, static_cast<double>(static_cast<int>(detection.auth_mode))));
    if (detection.plan_type) rows.push_back(codex_row(kCodexPlanTypeRow, codex_plan_code(*detection.plan_type)));
    return rows;
}

void remove_codex_plan_rows(std::vector<QuotaSnapshot>& quotas) {
    std::erase_if(quotas, [](const QuotaSnapshot& q) {
        return q.quota_type == kCodexAuthModeRow || q.quota_type == kCodexPlanTypeRow;
    });
}

}  // namespace ledgerlark::providers

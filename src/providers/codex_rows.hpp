#pragma once
// The two quota rows that describe the Codex CLI's set-up on this machine: its
// sign-in mode and, for a ChatGPT plan, the plan as a number.
#include <string_view>
#include <vector>

#include "machine/codex_detect.hpp"
#include "providers/records.hpp"

namespace ledgerlark::providers {

inline constexpr std::string_view kCodexAuthModeRow = "codex_auth_mode";
inline constexpr std::string_view kCodexPlanTypeRow = "codex_plan_type";
inline constexpr double kUnknownPlanCode = 99;

// free 0, plus 1, pro 2, team and enterprise 3, business 4, edu 5, go 6, anything
// else 99; ASCII case ignored.
double codex_plan_code(std::string_view plan_type);

// `codex_auth_mode` (the mode's number), then `codex_plan_type` when the
// detection carries a plan type.
std::vector<QuotaSnapshot> codex_plan_rows(const machine::CodexDetection& detection);

// Removes the rows of those two types; the other rows keep their order.
void remove_codex_plan_rows(std::vector<QuotaSnapshot>& quotas);

}  // namespace ledgerlark::providers

#pragma once
// The detection report: per provider, which of its variables are set in the
// program's own environment and whether the credential search finds something,
// shown masked. Stores nothing, emits nothing, leaves the state alone.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/env.hpp"
#include "platform/runtime/task.hpp"
#include "providers/records.hpp"

namespace ledgerlark::commands {

inline constexpr std::string_view kVariableSet = "SET";
inline constexpr std::string_view kVariableNotSet = "NOT_SET";

struct DebugDetection {
    std::string provider_id;
    bool found = false;
    std::optional<std::string> masked_key;
    std::vector<std::pair<std::string, std::string>> env_vars;  // name, "SET" or "NOT_SET"
    std::optional<std::string> error;                          // always empty
    bool operator==(const DebugDetection&) const = default;
};
void to_json(providers::Json& j, const DebugDetection& v);

struct ReportEntry {
    std::string_view provider_id;
    std::span<const std::string_view> variables;
};

// The providers in the report's order (opencode before cursor) with their variables.
std::span<const ReportEntry> debug_report_table();

// "SET" when the variable holds non-empty UTF-8 text, else "NOT_SET".
std::string_view variable_status(const platform::Environment& env, std::string_view name);

// Starts one provider's search (on the blocking pool); the report awaits each in turn.
using SearchStarter = std::function<platform::runtime::Task<std::optional<std::string>>(std::string provider_id)>;

// Ten lines; a failed search reports "not found" and the report goes on.
std::vector<DebugDetection> debug_detect_all(const platform::Environment& env, const SearchStarter& start_search);

providers::Json to_json(const std::vector<DebugDetection>& report);

}  // namespace ledgerlark::commands

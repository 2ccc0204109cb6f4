#include "commands/debug.hpp"

#include <nlohmann/json.hpp>

#include "credential_status/mask_secret.hpp"
#include "platform/core/utf8.hpp"
#include "providers/description.hpp"
#include "providers/provider_ids.hpp"

namespace ledgerlark::commands {

namespace {

// The report lists opencode before the three coding tools' logins.
constexpr std::array kReportOrder = {providers::ids::kAnthropic, providers::ids::kOpenai,
                                     providers::ids::kOpenrouter, providers::ids::kDeepseek,
                                     providers::ids::kKimi,       providers::ids::kZhipu,
                                     providers::ids::kOpencode,   providers::ids::kCursor,
                                     providers::ids::kClaudeCode, providers::ids::kCodex};
static_assert(kReportOrder.size() == providers::kProviderCount);

// Each provider with the variables its description lists.
std::vector<ReportEntry> build_report() {
    std::vector<ReportEntry> report;
    report.reserve(kReportOrder.size());
    for (auto id : kReportOrder) {
        const auto* description = providers::find_provider_description(id);
        report.push_back({id, description ? description->report_variables : std::span<const std::string_view>{}});
    }
    return report;
}

const std::vector<ReportEntry>& report_table() {
    static const std::vector<ReportEntry> report = build_report();
    return report;
}

}  // namespace

std::span<const ReportEntry> debug_report_table() { return report_table(); }

std::string_view variable_status(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty() || !platform::is_valid_utf8(*value)) return kVariableNotSet;
    return kVariableSet;
}

std::vector<DebugDetection> debug_detect_all(const platform::Environment& env, const SearchStarter& start_search) {
    std::vector<DebugDetection> report;
    report.reserve(report_table().size());
    for (const auto& entry : report_table()) {
        DebugDetection line;
        line.provider_id = std::string(entry.provider_id);
        for (auto name : entry.variables) line.env_vars.emplace_back(name, variable_status(env, name));
        auto found = start_search(line.provider_id).await();
        if (found && *found) {
            line.found = true;
            line.masked_key = credential_status::mask_secret(**found);
        }
        report.push_back(std::move(line));
    }
    return report;
}

void to_json(providers::Json& j, const DebugDetection& v) {
    j = providers::Json::object();
    j["provider_id"] = v.provider_id;
    j["found"] = v.found;
    j["masked_key"] = v.masked_key ? providers::Json(*v.masked_key) : providers::Json(nullptr);
    providers::Json vars = providers::Json::array();
    for (const auto& [name, status] : v.env_vars) vars.push_back(providers::Json::array({name, status}));
    j["env_vars"] = std::move(vars);
    j["error"] = v.error ? providers::Json(*v.error) : providers::Json(nullptr);
}

providers::Json to_json(const std::vector<DebugDetection>& report) {
    providers::Json out = providers::Json::array();
    for (const auto& line : report) out.push_back(line);
    return out;
}

}  // namespace ledgerlark::commands

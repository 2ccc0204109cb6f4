#include "commands/debug.hpp"

#include "credential_status/mask_secret.hpp"
#include "platform/core/utf8.hpp"

namespace ledgerlark::commands {

namespace {

using namespace std::string_view_literals;

constexpr std::array kAnthropicVars = {"ANTHROPIC_API_KEY"sv, "ANTHROPIC_AUTH_TOKEN"sv, "ANTHROPIC_BASE_URL"sv};
constexpr std::array kOpenaiVars = {"OPENAI_API_KEY"sv, "OPENAI_BASE_URL"sv};
constexpr std::array kOpenrouterVars = {"OPENROUTER_API_KEY"sv, "OPENAI_API_KEY"sv, "ANTHROPIC_API_KEY"sv,
                                        "OPENAI_BASE_URL"sv, "ANTHROPIC_BASE_URL"sv};
constexpr std::array kDeepseekVars = {"DEEPSEEK_API_KEY"sv, "OPENAI_BASE_URL"sv};
constexpr std::array kKimiVars = {"MOONSHOT_API_KEY"sv, "KIMI_API_KEY"sv, "OPENAI_BASE_URL"sv,
                                  "ANTHROPIC_BASE_URL"sv};
constexpr std::array kZhipuVars = {"ZHIPUAI_API_KEY"sv, "OPENAI_BASE_URL"sv, "ANTHROPIC_BASE_URL"sv};
constexpr std::array kOpencodeVars = {"OPENCODE_API_KEY"sv, "OPENAI_BASE_URL"sv};
constexpr std::array kCodexVars = {"OPENAI_API_KEY"sv, "CODEX_HOME"sv};

constexpr std::array<ReportEntry, 10> kReport = {{
    {"anthropic", kAnthropicVars},
    {"openai", kOpenaiVars},
    {"openrouter", kOpenrouterVars},
    {"deepseek", kDeepseekVars},
    {"kimi", kKimiVars},
    {"zhipu", kZhipuVars},
    {"opencode", kOpencodeVars},
    {"cursor", {}},
    {"claude_code", {}},
    {"codex", kCodexVars},
}};

}  // namespace

std::span<const ReportEntry> debug_report_table() { return kReport; }

std::string_view variable_status(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty() || !platform::is_valid_utf8(*value)) return kVariableNotSet;
    return kVariableSet;
}

std::vector<DebugDetection> debug_detect_all(const platform::Environment& env, const SearchStarter& start_search) {
    std::vector<DebugDetection> report;
    report.reserve(kReport.size());
    for (const auto& entry : kReport) {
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

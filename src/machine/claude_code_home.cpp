#include "machine/claude_code_home.hpp"

#include "platform/files/foreign_file.hpp"
#include "platform/files/user_home.hpp"
#include "platform/json/strict.hpp"

namespace ledgerlark::machine {

std::filesystem::path claude_code_fallback_executable(const std::filesystem::path& home) {
    return home / ".local" / "bin" / kClaudeCodeExecutable;
}

std::optional<std::string> read_claude_oauth_token(const platform::Environment& env) {
    auto home = platform::user_home(env);
    if (!home) return std::nullopt;
    auto text = platform::read_foreign_file(claude_code_credentials_file(*home));
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto oauth = doc->find("claudeAiOauth");
    if (oauth == doc->end() || !oauth->is_object()) return std::nullopt;
    auto token = oauth->find("accessToken");
    if (token == oauth->end() || !token->is_string() || token->get_ref<const std::string&>().empty()) return std::nullopt;
    return token->get<std::string>();
}

}  // namespace ledgerlark::machine

#include "machine/claude_code_home.hpp"

#include <algorithm>
#include <cctype>

#include "platform/core/xdg_dirs.hpp"
#include "platform/files/foreign_file.hpp"
#include "platform/files/user_home.hpp"
#include "platform/json/strict.hpp"

namespace ledgerlark::machine {

std::filesystem::path claude_code_fallback_executable(const std::filesystem::path& home) {
    return home / ".local" / "bin" / kClaudeCodeExecutable;
}

namespace {

std::optional<std::string> oauth_token_in(const std::filesystem::path& root) {
    auto text = platform::read_foreign_file(root / kClaudeCodeCredentialsFile);
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto oauth = doc->find("claudeAiOauth");
    if (oauth == doc->end() || !oauth->is_object()) return std::nullopt;
    auto token = oauth->find("accessToken");
    if (token == oauth->end() || !token->is_string() || token->get_ref<const std::string&>().empty()) return std::nullopt;
    return token->get<std::string>();
}

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::vector<std::filesystem::path> claude_code_roots(const platform::Environment& env) {
    std::vector<std::filesystem::path> candidates;
    if (auto list = env.get(kClaudeConfigDirVariable)) {
        std::string_view rest = *list;
        while (true) {
            const size_t comma = rest.find(',');
            std::string_view entry = rest.substr(0, comma);
            while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.remove_prefix(1);
            while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.remove_suffix(1);
            while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
            if (!entry.empty()) {
                std::filesystem::path p(entry);
                candidates.push_back(p.filename() == kClaudeCodeProjectsDir ? p.parent_path() : p);
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    } else {
        const auto home = platform::user_home(env);
        if (auto config = platform::xdg_config_home(env, home); config && is_folder(*config / kClaudeCodeXdgDirName))
            candidates.push_back(*config / kClaudeCodeXdgDirName);
        if (home && is_folder(claude_code_dir(*home))) candidates.push_back(claude_code_dir(*home));
    }
    std::vector<std::filesystem::path> roots, seen;
    for (auto& c : candidates) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(c, ec);
        if (ec) canonical = c.lexically_normal();
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(canonical);
        roots.push_back(std::move(c));
    }
    return roots;
}

std::optional<std::string> read_claude_oauth_token(const platform::Environment& env) {
    for (const auto& root : claude_code_roots(env))
        if (auto token = oauth_token_in(root)) return token;
    return std::nullopt;
}

}  // namespace ledgerlark::machine

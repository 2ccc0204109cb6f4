#include "providers/claude_code_home.hpp"

namespace ledgerlark::providers {

std::filesystem::path claude_code_fallback_executable(const std::filesystem::path& home) {
    return home / ".local" / "bin" / kClaudeCodeExecutable;
}

}  // namespace ledgerlark::providers

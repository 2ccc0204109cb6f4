#pragma once
// OpenCode 2 keeps its provider keys in its database (opencode.db, or the one
// OPENCODE_DB names): table `credential`, one row per stored credential with the
// integration it belongs to and a JSON value {"type": "key", "key": "..."}; some
// builds keep the secret in `credential_secret` beside it. Read only.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/env.hpp"

namespace ledgerlark::machine {

// The OpenCode Zen key OpenCode would use: of the integration's key credentials,
// the active one first, then the newest. Nothing when the database, the table or
// a key is missing.
std::optional<std::string> opencode_key_from_db(const std::filesystem::path& db_file);

}  // namespace ledgerlark::machine

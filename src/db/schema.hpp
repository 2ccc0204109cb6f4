#pragma once
// The ordered schema scripts. All of them run at every start; each is written so
// that running it again on a database it already changed is harmless.
#include "db/pool.hpp"

namespace ledgerlark::db {

inline constexpr std::size_t kSchemaScriptCount = 17;

// Runs every script in order on one connection; the first failing statement ends
// it with its error (what ran before stays applied).
DbResult<void> run_schema_scripts(const DbPool& pool);

}  // namespace ledgerlark::db

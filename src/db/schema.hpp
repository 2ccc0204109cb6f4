#pragma once
// The ordered schema scripts. Each runs once per database: the file's
// `PRAGMA user_version` counts the scripts already applied, so a start runs only
// the scripts appended since the last one.
#include "db/pool.hpp"

namespace ledgerlark::db {

inline constexpr std::size_t kSchemaScriptCount = 19;
// The scripts that every start ran before the count was kept.
inline constexpr std::size_t kScriptsBeforeTheCount = 17;

// Runs, in order and in one transaction, the scripts the file has not had yet and
// records their count; the first failing statement ends it with its error and
// nothing of this start's scripts stays. A file without a count gets every script
// once, unless its last start already ran them all (see schema.cpp). A file that
// counts more scripts than this program has (made by a newer version) is left as
// it is.
DbResult<void> run_schema_scripts(const DbPool& pool);

}  // namespace ledgerlark::db

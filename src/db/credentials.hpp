#pragma once
// Stored credentials. The text lives in the Secret Service (one item per provider
// id); the `credentials` table keeps a marker row with an empty `value`. A row
// with a non-empty `value` was stored in clear by an earlier version: it is still
// read, and the next store moves it into the secret store.
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "platform/secret/secret_store.hpp"

namespace ledgerlark::db {

using platform::secret::SecretStore;

// Secret store first; on its failure the table is not touched.
DbResult<void> store_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id,
                                std::string_view credential);

// The credential, or nothing (no row, no secret-store item, or any error).
std::optional<std::string> load_credential(const DbPool& pool, const SecretStore& secrets,
                                           std::string_view provider_id);

// True when a row exists; false also on any error.
bool credential_exists(const DbPool& pool, std::string_view provider_id);

// Row first, then the secret-store item (a missing item is no error).
DbResult<void> remove_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id);

}  // namespace ledgerlark::db

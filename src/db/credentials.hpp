#pragma once
// Stored credentials. The text lives in the Secret Service (one item per provider
// id); the `credentials` table keeps a marker row with an empty `value`. A row
// with a non-empty `value` was stored in clear by an earlier version: it is still
// read, and the next store moves it into the secret store.
//
// A row exists exactly when the secret store holds the key: each change undoes
// its first half when the second fails. Two changes of one provider must not
// interleave; callers that change credentials from several threads hold that
// provider's lock (state::CredentialLocks) around each call.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "platform/secret/secret_store.hpp"

namespace ledgerlark::db {

using platform::secret::SecretStore;

// The error of a read that finds a marker row but no item in the secret store.
inline constexpr std::string_view kMissingSecretFormat =
    "The saved key for {} is missing from the Secret Service (org.freedesktop.secrets): save it again";

// Secret store first, then the row; on the store's failure the table is not
// touched, and when the row cannot be written (a database busy past its wait, a
// full disk) the item is put back as it was: the earlier key, or none. Nothing
// is changed when the earlier item cannot be read.
DbResult<void> store_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id,
                                std::string_view credential);

// The saved credential; nothing when there is no row; an error text when the row
// cannot be read, the secret store fails, or it holds no item for the row.
std::expected<std::optional<std::string>, std::string> read_credential(const DbPool& pool,
                                                                       const SecretStore& secrets,
                                                                       std::string_view provider_id);

// The credential, or nothing (no row, no secret-store item, or any error).
std::optional<std::string> load_credential(const DbPool& pool, const SecretStore& secrets,
                                           std::string_view provider_id);

// True when a row exists; false also on any error.
bool credential_exists(const DbPool& pool, std::string_view provider_id);

// Row first, then the secret-store item (a missing item is no error); when the
// item cannot be removed the row is put back as it was.
DbResult<void> remove_credential(const DbPool& pool, const SecretStore& secrets, std::string_view provider_id);

}  // namespace ledgerlark::db

#include "db/schema.hpp"

#include "db/embedded.hpp"

namespace ledgerlark::db {

DbResult<void> run_schema_scripts(const DbPool& pool) {
    // One transaction for every script: a first start writes the whole schema in
    // one commit rather than one per statement (each a journal and its syncs).
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error());
    for (const auto& script : embedded::schema_scripts()) {
        if (auto r = (*tx)->execute_script(script.text); !r) return r;
    }
    return tx->commit();
}

}  // namespace ledgerlark::db

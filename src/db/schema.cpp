#include "db/schema.hpp"

#include "db/embedded.hpp"

namespace ledgerlark::db {

DbResult<void> run_schema_scripts(const DbPool& pool) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    for (const auto& script : embedded::schema_scripts()) {
        if (auto r = (*conn)->execute_script(script.text); !r) return r;
    }
    return {};
}

}  // namespace ledgerlark::db

#include "db/schema.hpp"

#include <fmt/format.h>

#include "db/embedded.hpp"

namespace ledgerlark::db {
namespace {

constexpr std::string_view kReadVersionSql = "PRAGMA user_version";
// PRAGMA takes no bound value; the count is this program's own number.
constexpr std::string_view kWriteVersionSql = "PRAGMA user_version = {}";
// Versions before the count ran every script at each start, then seeded the
// price list, which added the cache price columns. A file without a count that has
// those columns therefore had all of those scripts at its last start, and what its
// rows hold since is the user's own doing (a rule deleted, a threshold changed, an
// alert still showing): running the scripts over it again would undo that. A file
// without them (new, or older than those columns) gets every script once.
constexpr std::string_view kRanEveryScriptSql =
    "SELECT COUNT(*) FROM pragma_table_info('price_matrices') WHERE name = 'cache_write_1h_per_mtok'";

}  // namespace

DbResult<void> run_schema_scripts(const DbPool& pool) {
    // One transaction for the scripts and their count: a first start writes the
    // whole schema in one commit, and a failed start records nothing it did not do.
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error());
    const auto count_of = [&](std::string_view sql) -> DbResult<int64_t> {
        auto r = (*tx)->fetch_optional(sql, [](const Statement& s) { return s.integer(0); });
        if (!r) return std::unexpected(r.error());
        return r->value_or(0);
    };
    auto recorded = count_of(kReadVersionSql);
    if (!recorded) return std::unexpected(recorded.error());
    const auto scripts = embedded::schema_scripts();
    if (*recorded < 0 || static_cast<std::size_t>(*recorded) >= scripts.size()) return tx->commit();

    auto done = static_cast<std::size_t>(*recorded);
    if (done == 0) {
        auto ran_all = count_of(kRanEveryScriptSql);
        if (!ran_all) return std::unexpected(ran_all.error());
        if (*ran_all > 0) done = kScriptsBeforeTheCount;
    }
    for (std::size_t i = done; i < scripts.size(); ++i) {
        if (auto r = (*tx)->execute_script(scripts[i].text); !r) return r;
    }
    if (auto r = (*tx)->execute_script(fmt::format(fmt::runtime(kWriteVersionSql), scripts.size())); !r) return r;
    return tx->commit();
}

}  // namespace ledgerlark::db

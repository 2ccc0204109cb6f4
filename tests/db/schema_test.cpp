// Opening a database: what a first start creates, that a second start changes
// nothing it should not, how an older file is patched, and how bad files fail.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "db/embedded.hpp"
#include "db/schema.hpp"
#include "db/seed.hpp"
#include "prices/price_list.hpp"
#include "support/db_helpers.hpp"
#include "platform/core/log.hpp"

namespace ledgerlark::db {
namespace {

using test::count;
using test::exec;
using test::TempDir;
using test::text;

// The rows of the compiled-in price list, counted in its text (one model_id per
// entry), so that the counts follow the list as prices are added.
int64_t bundled_price_rows() {
    const std::string_view json = prices::bundled_prices_json();
    int64_t n = 0;
    for (size_t at = json.find("\"model_id\""); at != std::string_view::npos; at = json.find("\"model_id\"", at + 1))
        ++n;
    return n;
}

// Every row of every table, in a stable order, as text.
std::string dump(const DbPool& pool) {
    std::ostringstream out;
    auto tables = pool.fetch_all("SELECT name, sql FROM sqlite_schema ORDER BY type, name",
                                 [](const Statement& s) { return std::pair(s.text(0), s.text(1)); });
    EXPECT_TRUE(tables.has_value());
    for (const auto& [name, sql] : *tables) {
        out << "== " << name << "\n" << sql << "\n";
        if (name.starts_with("idx_") || sql.rfind("CREATE TABLE", 0) != 0) continue;
        auto c = pool.acquire();
        auto st = (*c)->prepare_uncached("SELECT * FROM \"" + name + "\" ORDER BY 1, 2");
        EXPECT_TRUE(st.has_value());
        while (true) {
            auto row = st->step();
            EXPECT_TRUE(row.has_value());
            if (!row || !*row) break;
            for (int i = 0; i < st->column_count(); ++i) out << (st->is_null(i) ? "NULL" : st->text(i)) << "|";
            out << "\n";
        }
    }
    return out.str();
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Schema, ScriptsAreNineteenInOrder) {
    auto scripts = embedded::schema_scripts();
    ASSERT_EQ(scripts.size(), kSchemaScriptCount);
    for (std::size_t i = 1; i < scripts.size(); ++i) EXPECT_LT(scripts[i - 1].name, scripts[i].name);
}

TEST(Schema, FirstStartCreatesPrivateFilesTablesAndSeeds) {
    TempDir tmp;
    const auto dir = tmp.path() / "share" / "com.ledgerlark.app";
    auto pool = init_database(dir);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;

    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "data.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 9);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                           "('idx_snapshots_provider_fetched', 'idx_quota_provider_fetched', 'idx_alert_events_active')"),
              3);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM providers"), 10);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM settings"), 5);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM settings WHERE key = 'opencode_billing_url'"), 0);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM alert_rules WHERE enabled = 1"), 6);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM custom_subscriptions WHERE enabled = 0 AND renewal_day = 1 "
                           "AND currency = 'USD'"),
              10);
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM price_matrices"), bundled_price_rows());

    // Insertion order: the two providers of the scripts first, then the seed table.
    auto ids = pool->fetch_all("SELECT id FROM providers ORDER BY rowid", [](const Statement& s) { return s.text(0); });
    ASSERT_TRUE(ids.has_value());
    std::vector<std::string> expected = {"claude_code", "codex",  "anthropic", "openai", "openrouter",
                                         "deepseek",    "kimi",   "zhipu",     "cursor", "opencode"};
    EXPECT_EQ(*ids, expected);
    EXPECT_EQ(text(*pool, "SELECT display_name FROM providers WHERE id = 'zhipu'"), "智谱 GLM (Z.ai)");
    EXPECT_EQ(text(*pool, "SELECT value FROM settings WHERE key = 'usage_lookback_days'"), "30");
    EXPECT_EQ(text(*pool, "SELECT threshold || '/' || rule_type FROM alert_rules WHERE id = 6"), "80.0/quota_below");
    EXPECT_EQ(text(*pool, "SELECT input_per_mtok || '/' || output_per_mtok FROM price_matrices "
                          "WHERE model_id = 'claude-3-haiku'"),
              "0.25/1.25");
    EXPECT_EQ(text(*pool, "SELECT cached_input_per_mtok || '/' || cache_write_5m_per_mtok || '/' || "
                          "cache_write_1h_per_mtok FROM price_matrices WHERE model_id = 'claude-sonnet-4-5'"),
              "0.3/3.75/6.0");
    EXPECT_EQ(text(*pool, "SELECT cached_input_per_mtok || '/' || IFNULL(cache_write_5m_per_mtok, '-') "
                          "FROM price_matrices WHERE model_id = 'gpt-5-codex'"),
              "0.125/-");
    // The seed rows agree with the pages the patch scripts write.
    for (const auto& p : provider_seeds()) {
        EXPECT_EQ(text(*pool, "SELECT billing_url FROM providers WHERE id = '" + std::string(p.id) + "'"),
                  p.billing_url);
    }
    EXPECT_EQ(text(*pool, "PRAGMA journal_mode"), "delete");
}

TEST(Schema, ExistingWideDataDirectoryIsNarrowed) {
    TempDir tmp;
    const auto dir = tmp.path() / "com.ledgerlark.app";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // whatever the umask
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    auto pool = init_database(dir);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the application's own directory: the folder above is shared.
    ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Schema, SecondStartLeavesEverythingAsItWas) {
    TempDir tmp;
    std::string before;
    {
        auto pool = test::fresh(tmp.path());
        before = dump(pool);
    }
    auto again = init_database(tmp.path() / "com.ledgerlark.app");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(dump(*again), before);
}

// A file made before the scripts were counted: what every start made of it then,
// with no count recorded, a price table without the history's columns and alert
// events without the column of their clearing.
void forget_applied_scripts(const DbPool& pool) {
    exec(pool, "PRAGMA user_version = 0; ALTER TABLE alert_events DROP COLUMN cleared_at");
    for (const char* column : {"end_date", "long_context_above_tokens", "long_input_per_mtok",
                               "long_cached_input_per_mtok", "long_output_per_mtok"})
        exec(pool, std::string("ALTER TABLE price_matrices DROP COLUMN ") + column);
}

int64_t applied_scripts(const DbPool& pool) { return count(pool, "PRAGMA user_version"); }

// An older file (no count, a price table from before the cache columns): quoted
// settings, rows of retired providers in every table, stale billing pages, old
// Cursor thresholds, user changes and deletions. It gets every script once.
TEST(Schema, OlderDatabaseIsPatched) {
    TempDir tmp;
    {
        auto pool = test::fresh(tmp.path());
        forget_applied_scripts(pool);
        exec(pool, R"SQL(
            UPDATE settings SET value = '"dark"' WHERE key = 'theme';
            UPDATE settings SET value = '""30""' WHERE key = 'poll_interval_minutes';
            UPDATE settings SET value = '"45"' WHERE key = 'usage_lookback_days';
            INSERT INTO providers (id, display_name, category, billing_url) VALUES
                ('cloudflare', 'Cloudflare', 'Cloud', 'x'), ('elevenlabs', 'ElevenLabs', 'AI', 'x'),
                ('minimax', 'MiniMax', 'AI', 'x');
            INSERT INTO alert_rules (id, provider_id, rule_type, threshold) VALUES
                (20, 'minimax', 'balance_below', 5.0), (21, 'cursor', 'quota_below', 20.0),
                (22, 'cursor', 'quota_below', 19.0), (23, 'cursor', 'quota_below', 20.5),
                (24, 'kimi', 'quota_below', 20.0);
            UPDATE alert_rules SET threshold = 20.0 WHERE id = 4;
            DELETE FROM alert_rules WHERE id = 3;
            DELETE FROM custom_subscriptions WHERE id = 5;
            UPDATE custom_subscriptions SET cost_monthly = 19.0, enabled = 1 WHERE id = 1;
            UPDATE providers SET display_name = 'Anthropic API',
                billing_url = 'https://old.example/anthropic' WHERE id = 'anthropic';
            UPDATE providers SET billing_url = 'https://old.example/' || id
                WHERE id IN ('opencode', 'zhipu', 'kimi', 'cursor');
            UPDATE price_matrices SET input_per_mtok = 99.0 WHERE model_id = 'gpt-4o';
            -- seeded under the wrong date by an earlier list
            INSERT INTO price_matrices (provider_id, model_id, input_per_mtok, output_per_mtok, effective_date)
                VALUES ('anthropic', 'claude-opus-4-8', 5.0, 25.0, '2026-01-01'),
                       ('openai', 'gpt-5.6-sol', 4.0, 20.0, '2026-08-24');
            -- a price the earlier list did not keep
            DELETE FROM price_matrices WHERE model_id = 'gpt-5.6-luna' AND effective_date = '2026-06-26';
            -- a table from before the cache prices
            ALTER TABLE price_matrices DROP COLUMN cache_write_1h_per_mtok;
            ALTER TABLE price_matrices DROP COLUMN cache_write_5m_per_mtok;
            ALTER TABLE price_matrices DROP COLUMN cached_input_per_mtok;
        )SQL");
        for (const char* id : {"cloudflare", "elevenlabs", "minimax", "openai"}) {
            std::string p = id;
            exec(pool, "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd) VALUES ('" + p +
                           "', '2025-01-01', '2025-01-31', 1.0);"
                           "INSERT INTO quota_snapshots (provider_id, quota_type, used) VALUES ('" + p + "', 't', 1);"
                           "INSERT INTO credentials (provider_id, value) VALUES ('" + p + "', 'secret');");
        }
        exec(pool, R"SQL(
            INSERT INTO alert_events (rule_id, provider_id, message, dismissed) VALUES
                (4, 'cursor', 'active', 0), (4, 'cursor', 'dismissed', 1),
                (20, 'minimax', 'minimax event', 1), (2, 'anthropic', 'kept', 0);
        )SQL");
    }
    auto pool = init_database(tmp.path() / "com.ledgerlark.app");
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    const auto& db = *pool;

    EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key = 'theme'"), "dark");
    EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key = 'poll_interval_minutes'"), "30");
    EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key = 'usage_lookback_days'"), "\"45\"");

    for (const char* table : {"providers", "billing_snapshots", "quota_snapshots", "credentials"}) {
        const std::string col = std::string(table) == "providers" ? "id" : "provider_id";
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + col +
                                " IN ('cloudflare', 'elevenlabs', 'minimax')"),
                  0)
            << table;
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + col + " = " +
                                (col == "id" ? "'openai'" : "'openai'")),
                  1)
            << table;
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM alert_events WHERE provider_id = 'minimax'"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM alert_events WHERE rule_id = 4"), 1);
    EXPECT_EQ(text(db, "SELECT message FROM alert_events WHERE rule_id = 4"), "dismissed");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM alert_events WHERE message = 'kept'"), 1);

    EXPECT_EQ(text(db, "SELECT group_concat(id || '=' || threshold, ',') FROM "
                       "(SELECT id, threshold FROM alert_rules WHERE id IN (4, 21, 22, 23, 24) ORDER BY id)"),
              "4=80.0,21=80.0,22=19.0,23=20.5,24=20.0");
    // Seeded rows the user deleted are not put back, not even by this last run.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM alert_rules WHERE id = 3"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM custom_subscriptions WHERE id = 5"), 0);
    EXPECT_EQ(applied_scripts(db), static_cast<int64_t>(kSchemaScriptCount));
    EXPECT_EQ(text(db, "SELECT cost_monthly || '/' || enabled FROM custom_subscriptions WHERE id = 1"), "19.0/1");

    // Only the four patched pages are rewritten; a changed name stays.
    EXPECT_EQ(text(db, "SELECT display_name || ' ' || billing_url FROM providers WHERE id = 'anthropic'"),
              "Anthropic API https://old.example/anthropic");
    for (const auto& p : provider_seeds()) {
        if (p.id == "anthropic") continue;
        EXPECT_EQ(text(db, "SELECT billing_url FROM providers WHERE id = '" + std::string(p.id) + "'"), p.billing_url)
            << p.id;
    }
    EXPECT_EQ(text(db, "SELECT input_per_mtok FROM price_matrices WHERE model_id = 'gpt-4o'"), "99.0");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM price_matrices"), bundled_price_rows());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM pragma_table_info('price_matrices') WHERE name LIKE 'cache%'"), 3);
    // The rows of the wrong dates give way to the list's; its history and the
    // long-context rates of the rows it adds are kept (a row already there keeps
    // what it holds).
    EXPECT_EQ(text(db, "SELECT group_concat(effective_date, ',') FROM (SELECT effective_date FROM price_matrices "
                       "WHERE model_id IN ('claude-opus-4-8', 'gpt-5.6-sol') ORDER BY model_id, effective_date)"),
              "2026-05-28,2026-06-26,2026-08-21");
    EXPECT_EQ(text(db, "SELECT long_context_above_tokens || '/' || long_input_per_mtok || '/' || "
                       "long_cached_input_per_mtok || '/' || long_output_per_mtok || '/' || IFNULL(end_date, '-') "
                       "FROM price_matrices WHERE model_id = 'gpt-5.6-luna' AND effective_date = '2026-06-26'"),
              "272000/2.0/0.2/9.0/-");
}

// A file made by the version before the count (every script run at each start,
// the cache price columns seeded) with the user's changes: seeded rules and a
// template deleted, the Cursor threshold the Cursor script used to rewrite, an
// active alert of the rule the other script used to clear. The changes survive
// the first start, which records the scripts as run, and every start after it.
TEST(Schema, ScriptsRunOncePerDatabase) {
    TempDir tmp;
    const auto dir = tmp.path() / "com.ledgerlark.app";
    {
        auto pool = test::fresh(tmp.path());
        forget_applied_scripts(pool);
        exec(pool, "DELETE FROM alert_rules WHERE id IN (2, 5, 6); DELETE FROM custom_subscriptions WHERE id = 3;"
                   "UPDATE alert_rules SET threshold = 20.0 WHERE id = 4;"
                   "INSERT INTO alert_events (rule_id, provider_id, message) VALUES (4, 'cursor', 'active');");
    }
    const auto user_rows = [](const DbPool& db) {
        return text(db, "SELECT (SELECT group_concat(id, ',') FROM (SELECT id FROM alert_rules ORDER BY id)) || ' | ' || "
                        "(SELECT threshold FROM alert_rules WHERE id = 4) || ' | ' || "
                        "(SELECT group_concat(message || '/' || dismissed, ',') FROM alert_events) || ' | ' || "
                        "(SELECT COUNT(*) FROM custom_subscriptions WHERE id = 3)");
    };
    for (int start = 1; start <= 3; ++start) {
        auto again = init_database(dir);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(user_rows(*again), "1,3,4 | 20.0 | active/0 | 0") << "start " << start;
        EXPECT_EQ(applied_scripts(*again), static_cast<int64_t>(kSchemaScriptCount));
        // The scripts added since that version did run: the alert is kept open.
        EXPECT_EQ(count(*again, "SELECT COUNT(*) FROM alert_events WHERE cleared_at IS NULL"), 1) << "start " << start;
    }
    // Changes made after the count is kept stay as well.
    {
        auto pool = init_database(dir);
        ASSERT_TRUE(pool.has_value());
        exec(*pool, "UPDATE alert_events SET dismissed = 1; UPDATE alert_rules SET threshold = 20.0 WHERE id = 1;");
    }
    auto later = init_database(dir);
    ASSERT_TRUE(later.has_value()) << later.error().message;
    EXPECT_EQ(user_rows(*later), "1,3,4 | 20.0 | active/1 | 0");
    EXPECT_EQ(text(*later, "SELECT threshold FROM alert_rules WHERE id = 1"), "20.0");

    // A file from a newer version (more scripts counted) is left as it is.
    exec(*later, "PRAGMA user_version = 40");
    auto newer = init_database(dir);
    ASSERT_TRUE(newer.has_value()) << newer.error().message;
    EXPECT_EQ(applied_scripts(*newer), 40);
}

TEST(Schema, ForeignKeysAreEnforced) {
    TempDir tmp;
    auto pool = test::fresh(tmp.path());
    exec(pool, "INSERT INTO alert_events (rule_id, message) VALUES (2, 'm')");
    auto del = pool.execute("DELETE FROM alert_rules WHERE id = 2");
    ASSERT_FALSE(del.has_value());
    EXPECT_NE(del.error().message.find("FOREIGN KEY constraint failed"), std::string::npos) << del.error().message;
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM alert_rules WHERE id = 2"), 1);

    auto orphan = pool.execute(
        "INSERT INTO billing_snapshots (provider_id, period_start, period_end, cost_usd) VALUES (?, '', '', 0)",
        "nobody");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_NE(orphan.error().message.find("FOREIGN KEY"), std::string::npos);
}

TEST(Schema, NotADatabaseFailsAndIsLeftAlone) {
    TempDir tmp;
    const auto dir = tmp.path() / "com.ledgerlark.app";
    std::filesystem::create_directories(dir);
    const std::string junk(4096, 'x');
    { std::ofstream(dir / "data.db", std::ios::binary) << junk; }
    auto pool = init_database(dir);
    ASSERT_FALSE(pool.has_value());
    EXPECT_NE(pool.error().message.find("file is not a database"), std::string::npos) << pool.error().message;
    EXPECT_EQ(read_file(dir / "data.db"), junk);
}

TEST(Schema, DataDirectoryBelowARegularFileFails) {
    TempDir tmp;
    { std::ofstream(tmp.path() / "plain") << "keep me"; }
    auto pool = init_database(tmp.path() / "plain" / "com.ledgerlark.app");
    ASSERT_FALSE(pool.has_value());
    EXPECT_NE(pool.error().message.find("unable to open database file"), std::string::npos) << pool.error().message;
    EXPECT_EQ(read_file(tmp.path() / "plain"), "keep me");
}

TEST(Schema, LockHeldPastTheBusyWaitFails) {
    TempDir tmp;
    const auto dir = tmp.path() / "com.ledgerlark.app";
    { auto first = test::fresh(tmp.path()); }

    // Another process's view: a plain connection holding the write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "data.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO settings (key, value) VALUES ('held', 'yes');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    PoolOptions options;
    options.busy_timeout = std::chrono::milliseconds(200);
    auto pool = init_database(dir, options);
    ASSERT_FALSE(pool.has_value());
    EXPECT_NE(pool.error().message.find("database is locked"), std::string::npos) << pool.error().message;

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    auto reopened = init_database(dir);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ(text(*reopened, "SELECT value FROM settings WHERE key = 'held'"), "yes");
    EXPECT_EQ(count(*reopened, "SELECT COUNT(*) FROM providers"), 10);
}

TEST(Seed, PriceListProblemsAreLoggedAndSkipped) {
    TempDir tmp;
    auto pool = test::fresh(tmp.path());
    exec(pool, "DELETE FROM price_matrices");
    auto capture = log::install_capture();

    seed_price_matrices(pool, R"({"anthropic": [{"model_id": "m", "input_per_mtok": 1, "output_per_mtok": 2,
                                  "effective_date": "2025-01-01"}]})");
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM price_matrices"), 0);
    EXPECT_NE(capture.text().find("Failed to parse bundled prices.json: missing field `openai`"), std::string::npos)
        << capture.text();
    EXPECT_EQ(capture.text().find("Price matrices seeded"), std::string::npos);

    for (const char* bad : {R"({"anthropic": [], "openai": [], "openai": []})",
                            R"({"anthropic": [{"model_id": "m", "input_per_mtok": "1", "output_per_mtok": 2,
                                "effective_date": "d"}], "openai": []})",
                            "not json"}) {
        EXPECT_FALSE(prices::parse_prices(bad).has_value()) << bad;
    }
    auto ok = prices::parse_prices(prices::bundled_prices_json());
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(int64_t(ok->anthropic.size() + ok->openai.size()), bundled_price_rows());

    // A row that cannot be inserted is logged and the next one still goes in.
    capture.clear();
    exec(pool, "CREATE TRIGGER no_o1 BEFORE INSERT ON price_matrices WHEN NEW.model_id = 'o1' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    seed_price_matrices(pool);
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM price_matrices"), bundled_price_rows() - 1);
    EXPECT_NE(capture.text().find("Failed to seed price for openai/o1: refused"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("Price matrices seeded from bundled prices.json"), std::string::npos);
}

}  // namespace
}  // namespace ledgerlark::db

#include "db/seed.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "db/embedded.hpp"
#include "platform/core/log.hpp"
#include "platform/json/strict.hpp"
#include "providers/description.hpp"

namespace ledgerlark::db {

namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib::db";

constexpr std::string_view kInsertProvider =
    "INSERT OR IGNORE INTO providers (id, display_name, category, billing_url) VALUES (?, ?, ?, ?)";
// Insert if missing. Written as INSERT ... WHERE NOT EXISTS rather than INSERT OR
// IGNORE: an ignored insert still advances the AUTOINCREMENT counter, so every
// start would burn twenty ids.
constexpr std::string_view kInsertPrice =
    "INSERT INTO price_matrices (provider_id, model_id, input_per_mtok, output_per_mtok, effective_date) "
    "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM price_matrices "
    "WHERE provider_id = ?1 AND model_id = ?2 AND effective_date = ?5)";

// nlohmann keeps the last of two equal keys without a word; the list must not
// depend on which one wins.
std::expected<nlohmann::json, std::string> parse_without_repeated_keys(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    std::string repeated;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            keys.emplace_back();
        } else if (event == E::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == E::key && !keys.empty()) {
            auto key = parsed.get<std::string>();
            if (!keys.back().insert(key).second && repeated.empty()) repeated = key;
        }
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), callback);
        if (!repeated.empty()) return std::unexpected("duplicate field `" + repeated + "`");
        return value;
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<std::vector<PriceEntry>, std::string> read_list(const nlohmann::json& root, std::string_view key) {
    auto list = json::required_array(root, key);
    if (!list) return std::unexpected(list.error());
    std::vector<PriceEntry> out;
    for (const auto& item : **list) {
        if (!item.is_object()) return std::unexpected(fmt::format("`{}` entry is {}, expected an object", key, json::describe(item)));
        auto model = json::required_string(item, "model_id");
        if (!model) return std::unexpected(model.error());
        auto input = json::required_f64(item, "input_per_mtok");
        if (!input) return std::unexpected(input.error());
        auto output = json::required_f64(item, "output_per_mtok");
        if (!output) return std::unexpected(output.error());
        auto date = json::required_string(item, "effective_date");
        if (!date) return std::unexpected(date.error());
        out.push_back(PriceEntry{std::move(*model), *input, *output, std::move(*date)});
    }
    return out;
}

}  // namespace

std::span<const ProviderSeed> provider_seeds() {
    static const std::vector<ProviderSeed> seeds = [] {
        std::vector<ProviderSeed> out;
        for (const auto& p : providers::provider_descriptions())
            out.push_back({p.id, p.display_name, p.category, providers::seeded_billing_page(p)});
        return out;
    }();
    return seeds;
}

std::expected<PricesFile, std::string> parse_prices(std::string_view text) {
    auto root = parse_without_repeated_keys(text);
    if (!root) return std::unexpected(root.error());
    if (!root->is_object()) return std::unexpected(fmt::format("expected an object, found {}", json::describe(*root)));
    PricesFile file;
    auto anthropic = read_list(*root, "anthropic");
    if (!anthropic) return std::unexpected(anthropic.error());
    auto openai = read_list(*root, "openai");
    if (!openai) return std::unexpected(openai.error());
    file.anthropic = std::move(*anthropic);
    file.openai = std::move(*openai);
    return file;
}

DbResult<void> seed_providers(const DbPool& pool) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    for (const auto& p : provider_seeds()) {
        if (auto r = (*conn)->execute(kInsertProvider, p.id, p.display_name, p.category, p.billing_url); !r) return r;
    }
    return {};
}

void seed_price_matrices(const DbPool& pool) { seed_price_matrices(pool, embedded::prices_json()); }

void seed_price_matrices(const DbPool& pool, std::string_view prices_text) {
    const auto& log = log::get(kLogTarget);
    auto prices = parse_prices(prices_text);
    if (!prices) {
        log.warn("Failed to parse bundled prices.json: {}", prices.error());
        return;
    }
    auto conn = pool.acquire();
    const std::pair<std::string_view, const std::vector<PriceEntry>*> lists[] = {
        {"anthropic", &prices->anthropic}, {"openai", &prices->openai}};
    for (const auto& [key, entries] : lists) {
        for (const auto& e : *entries) {
            DbResult<void> r = conn ? (*conn)->execute(kInsertPrice, key, e.model_id, e.input_per_mtok,
                                                       e.output_per_mtok, e.effective_date)
                                    : std::unexpected(conn.error());
            if (!r) log.warn("Failed to seed price for {}/{}: {}", key, e.model_id, r.error().message);
        }
    }
    log.debug("Price matrices seeded from bundled prices.json");
}

}  // namespace ledgerlark::db

#include "prices/price_list.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "platform/json/strict.hpp"

namespace ledgerlark::prices {
namespace {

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
        if (!item.is_object())
            return std::unexpected(fmt::format("`{}` entry is {}, expected an object", key, json::describe(item)));
        PriceEntry e;
        auto model = json::required_string(item, "model_id");
        if (!model) return std::unexpected(model.error());
        e.model_id = std::move(*model);
        auto input = json::required_f64(item, "input_per_mtok");
        if (!input) return std::unexpected(input.error());
        e.input_per_mtok = *input;
        auto output = json::required_f64(item, "output_per_mtok");
        if (!output) return std::unexpected(output.error());
        e.output_per_mtok = *output;
        auto date = json::required_string(item, "effective_date");
        if (!date) return std::unexpected(date.error());
        e.effective_date = std::move(*date);
        const std::pair<std::string_view, std::optional<double>*> optional_prices[] = {
            {"cached_input_per_mtok", &e.cached_input_per_mtok},
            {"cache_write_5m_per_mtok", &e.cache_write_5m_per_mtok},
            {"cache_write_1h_per_mtok", &e.cache_write_1h_per_mtok}};
        for (const auto& [name, slot] : optional_prices) {
            auto v = json::optional_f64(item, name);
            if (!v) return std::unexpected(v.error());
            *slot = *v;
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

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

const PricesFile& bundled_prices(std::string* error) {
    static const std::pair<PricesFile, std::string> parsed = [] {
        auto r = parse_prices(bundled_prices_json());
        if (!r) return std::pair{PricesFile{}, r.error()};
        return std::pair{std::move(*r), std::string()};
    }();
    if (error) *error = parsed.second;
    return parsed.first;
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YYYYMMDD, YYYY-MM-DD, or (with a dash before it, OpenAI's older snapshots) MMDD.
bool is_date(std::string_view s, bool short_allowed) {
    if (s.size() == 8) return all_digits(s);
    if (s.size() == 10) return s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) &&
                               all_digits(s.substr(5, 2)) && all_digits(s.substr(8, 2));
    return short_allowed && s.size() == 4 && all_digits(s);
}

// `model` without a trailing snapshot date, or as it is when it has none.
std::string_view without_date(std::string_view model) {
    if (const auto at = model.rfind('@'); at != std::string_view::npos && is_date(model.substr(at + 1), false))
        return model.substr(0, at);
    // A dashed date is itself dashed: try where each form would start.
    for (const size_t len : {size_t(10), size_t(8), size_t(4)}) {
        if (model.size() <= len + 1) continue;
        const size_t at = model.size() - len - 1;
        if (model[at] == '-' && is_date(model.substr(at + 1), true)) return model.substr(0, at);
    }
    return model;
}

const PriceEntry* find_exact(std::span<const PriceEntry> list, std::string_view id) {
    const PriceEntry* best = nullptr;
    for (const auto& e : list)
        if (e.model_id == id && (!best || e.effective_date > best->effective_date)) best = &e;
    return best;
}

}  // namespace

std::string_view base_model_id(std::string_view model) {
    if (const auto slash = model.rfind('/'); slash != std::string_view::npos) model.remove_prefix(slash + 1);
    return without_date(model);
}

const PriceEntry* find_model_price(std::span<const PriceEntry> list, std::string_view model) {
    if (const auto* e = find_exact(list, model)) return e;
    const auto base = base_model_id(model);
    return base.empty() || base == model ? nullptr : find_exact(list, base);
}

}  // namespace ledgerlark::prices

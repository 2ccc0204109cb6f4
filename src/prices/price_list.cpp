#include "prices/price_list.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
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

constexpr int64_t kMsPerDay = 86'400'000;

std::expected<LongContextRates, std::string> read_long_context(const nlohmann::json& object) {
    LongContextRates r;
    auto above = json::required_u64(object, "above_input_tokens");
    if (!above) return std::unexpected(above.error());
    r.above_input_tokens = *above;
    const std::pair<std::string_view, double*> rates[] = {{"input_per_mtok", &r.input_per_mtok},
                                                           {"cached_input_per_mtok", &r.cached_input_per_mtok},
                                                           {"output_per_mtok", &r.output_per_mtok}};
    for (const auto& [name, slot] : rates) {
        auto v = json::required_f64(object, name);
        if (!v) return std::unexpected(v.error());
        *slot = *v;
    }
    return r;
}

// A member holding a YYYY-MM-DD calendar date.
std::expected<std::optional<std::string>, std::string> read_date(const nlohmann::json& item, std::string_view key,
                                                                 std::string_view model, bool required) {
    std::expected<std::optional<std::string>, std::string> text;
    if (required) {
        auto value = json::required_string(item, key);
        if (!value) return std::unexpected(value.error());
        text = std::move(*value);
    } else {
        auto value = json::optional_string(item, key);
        if (!value) return std::unexpected(value.error());
        text = std::move(*value);
    }
    if (*text && !date_start_ms(**text))
        return std::unexpected(fmt::format("`{}` of {} is \"{}\", expected a YYYY-MM-DD date", key, model, **text));
    return std::move(*text);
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
        auto date = read_date(item, "effective_date", e.model_id, true);
        if (!date) return std::unexpected(date.error());
        e.effective_date = std::move(**date);
        auto end = read_date(item, "end_date", e.model_id, false);
        if (!end) return std::unexpected(end.error());
        e.end_date = std::move(*end);
        if (e.end_date && *e.end_date < e.effective_date)
            return std::unexpected(fmt::format("`end_date` of {} lies before its `effective_date`", e.model_id));
        auto source = json::optional_string(item, "source");
        if (!source) return std::unexpected(source.error());
        e.source = source->value_or("");
        auto long_context = json::optional_object(item, "long_context");
        if (!long_context) return std::unexpected(long_context.error());
        if (*long_context) {
            auto rates = read_long_context(**long_context);
            if (!rates) return std::unexpected(rates.error());
            e.long_context = *rates;
        }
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

std::optional<int64_t> date_start_ms(std::string_view date) {
    if (!is_date(date, false) || date.size() != 10) return std::nullopt;
    const auto number = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (date[i] - '0');
        return v;
    };
    const std::chrono::year_month_day ymd{std::chrono::year(number(0, 4)), std::chrono::month(unsigned(number(5, 2))),
                                          std::chrono::day(unsigned(number(8, 2)))};
    if (!ymd.ok()) return std::nullopt;
    return int64_t(std::chrono::sys_days(ymd).time_since_epoch().count()) * kMsPerDay;
}

int64_t PriceEntry::from_ms() const { return date_start_ms(effective_date).value_or(0); }

int64_t PriceEntry::until_ms() const {
    if (!end_date) return std::numeric_limits<int64_t>::max();
    const auto start = date_start_ms(*end_date);
    return start ? *start + kMsPerDay : std::numeric_limits<int64_t>::max();
}

size_t row_in_effect(std::span<const PriceSpan> spans, int64_t time_ms) {
    const size_t none = spans.size();
    size_t holding = none, next = none, last = none;
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto& s = spans[i];
        // No end date holds for every time after the start, the latest included.
        const bool ended = s.until_ms != std::numeric_limits<int64_t>::max() && time_ms >= s.until_ms;
        if (s.from_ms <= time_ms && !ended) {
            if (holding == none || s.from_ms > spans[holding].from_ms) holding = i;
        } else if (s.from_ms > time_ms) {
            if (next == none || s.from_ms < spans[next].from_ms) next = i;
        } else if (last == none || s.from_ms > spans[last].from_ms) {
            last = i;
        }
    }
    return holding != none ? holding : next != none ? next : last;
}

const PriceEntry* price_at(std::span<const PriceEntry> list, std::string_view model_id, int64_t time_ms) {
    std::vector<const PriceEntry*> rows;
    std::vector<PriceSpan> spans;
    for (const auto& e : list)
        if (e.model_id == model_id) rows.push_back(&e), spans.push_back({e.from_ms(), e.until_ms()});
    const size_t i = row_in_effect(spans, time_ms);
    return i < rows.size() ? rows[i] : nullptr;
}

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

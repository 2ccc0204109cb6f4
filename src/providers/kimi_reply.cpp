#include "providers/kimi_reply.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "platform/core/utf8.hpp"
#include "platform/json/strict.hpp"
#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProvider = "kimi";
constexpr std::string_view kStatusFalse = "Kimi API returned status=false";
constexpr std::array<std::string_view, 2> kRegionVars = {"MOONSHOT_REGION", "KIMI_API_REGION"};

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

size_t sequence_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

char32_t decode(std::string_view s, size_t at, size_t len) {
    char32_t cp = static_cast<unsigned char>(s[at]) & (0xFF >> (len == 1 ? 1 : len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    return cp;
}

QuotaSnapshot row(std::string quota_type, double used) {
    return QuotaSnapshot{std::string(kProvider), std::move(quota_type), used, std::nullopt, std::nullopt};
}

}  // namespace

std::string_view kimi_region_label(KimiRegion region) { return region == KimiRegion::cn ? "cn" : "ai"; }

std::string_view kimi_region_currency(KimiRegion region) { return region == KimiRegion::cn ? "cny" : "usd"; }

std::string_view trim_unicode_space(std::string_view text) {
    // Leading: walk forward one code point at a time.
    size_t start = 0;
    while (start < text.size()) {
        size_t len = sequence_length(static_cast<unsigned char>(text[start]));
        if (start + len > text.size() || !is_white_space(decode(text, start, len))) break;
        start += len;
    }
    // Trailing: find the start of the last code point (skip continuation bytes).
    size_t end = text.size();
    while (end > start) {
        size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        size_t len = end - lead;
        if (len != sequence_length(static_cast<unsigned char>(text[lead])) || !is_white_space(decode(text, lead, len)))
            break;
        end = lead;
    }
    return text.substr(start, end - start);
}

std::vector<KimiRegion> kimi_regions(const platform::Environment& env) {
    std::optional<std::string> value;
    for (auto name : kRegionVars) {
        // A value that is not valid text counts as not set.
        auto v = env.get(name);
        if (v && platform::is_valid_utf8(*v)) {
            value = std::move(v);
            break;
        }
    }
    if (value) {
        std::string_view t = trim_unicode_space(*value);
        if (t == "cn" || t == "CN" || t == "china") return {KimiRegion::cn};
        if (t == "ai" || t == "AI" || t == "intl" || t == "global") return {KimiRegion::ai};
    }
    return {KimiRegion::cn, KimiRegion::ai};
}

std::expected<std::vector<QuotaSnapshot>, ProviderError> kimi_balance_rows(std::string_view body, KimiRegion answered) {
    return parse_reply(body, [answered](const json::Json& doc) -> std::expected<std::vector<QuotaSnapshot>, json::Error> {
        using Fail = std::unexpected<json::Error>;
        if (!doc.is_object()) return Fail(fmt::format("invalid type: {}, expected struct BalanceResponse", json::describe(doc)));
        auto status = json::required_bool(doc, "status");
        if (!status) return Fail(status.error());
        auto data = json::required_object(doc, "data");
        if (!data) return Fail(data.error());
        auto available = json::required_f64(**data, "available_balance");
        if (!available) return Fail(available.error());
        auto voucher = json::required_f64(**data, "voucher_balance");
        if (!voucher) return Fail(voucher.error());
        auto cash = json::required_f64(**data, "cash_balance");
        if (!cash) return Fail(cash.error());

        // Only a reply that reads as the whole record gets this far.
        if (!*status) return Fail(std::string(kStatusFalse));

        // The China address bills in yuan, the international one in US dollars.
        const std::string_view currency = kimi_region_currency(answered);
        return std::vector<QuotaSnapshot>{
            row("kimi_is_available", *available > 0 ? 1.0 : 0.0),
            row(fmt::format("kimi_balance_{}", currency), *available),
            row(fmt::format("kimi_voucher_{}", currency), *voucher),
            row(fmt::format("kimi_cash_{}", currency), *cash),
            row(fmt::format("kimi_region_{}", kimi_region_label(answered)), answered == KimiRegion::cn ? 0.0 : 1.0),
        };
    });
}

}  // namespace ledgerlark::providers

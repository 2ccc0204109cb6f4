#include "providers/deepseek_reply.hpp"

#include <fmt/format.h>

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <locale.h>

#include "platform/core/log.hpp"
#include "platform/json/strict.hpp"
#include "providers/http_reply.hpp"

namespace ledgerlark::providers {
namespace {

constexpr std::string_view kProvider = "deepseek";
constexpr std::string_view kLogTarget = "ledgerlark_lib::providers::deepseek";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The C locale, so that the decimal point is always '.' whatever the process uses.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

// Checks the decimal syntax (strtod alone also takes spaces, hex and "nan(...)").
bool is_decimal_syntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view rest = s.substr(i);
    if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Appends one code point as UTF-8.
void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

QuotaSnapshot row(std::string quota_type, double used) {
    return QuotaSnapshot{std::string(kProvider), std::move(quota_type), used, std::nullopt, std::nullopt};
}

}  // namespace

std::optional<double> read_decimal_text(std::string_view text) {
    if (!is_decimal_syntax(text)) return std::nullopt;
    std::string s(text);
    // strtod_l reads the checked text whole; overflow gives ±inf, underflow 0.
    return strtod_l(s.c_str(), nullptr, c_locale());
}

bool is_currency_code(std::string_view text) {
    if (text.size() != 3) return false;
    for (char c : text)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8_locale();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
            ++i;
            continue;
        }
        // Reply bodies are already valid UTF-8 (invalid bytes were replaced), so
        // the lead byte gives the length.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len == 1 || i + len > text.size() || loc == locale_t(0)) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        char32_t cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        put_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
        i += len;
    }
    return out;
}

namespace {

std::expected<std::vector<QuotaSnapshot>, json::Error> read_balance(const json::Json& doc) {
    using Fail = std::unexpected<json::Error>;
    if (!doc.is_object()) return Fail(fmt::format("invalid type: {}, expected struct BalanceResponse", json::describe(doc)));
    auto available = json::optional_bool(doc, "is_available");
    if (!available) return Fail(available.error());
    auto infos = json::required_array(doc, "balance_infos");
    if (!infos) return Fail(infos.error());

    struct Entry {
        std::string currency, total, granted, topped_up;
    };
    // The whole reply is read before any row is made: one bad entry spoils it all.
    std::vector<Entry> entries;
    for (const auto& info : **infos) {
        if (!info.is_object()) return Fail(fmt::format("invalid type: {}, expected struct BalanceInfo", json::describe(info)));
        Entry e;
        for (auto [key, field] : {std::pair{"currency", &e.currency}, std::pair{"total_balance", &e.total},
                                  std::pair{"granted_balance", &e.granted},
                                  std::pair{"topped_up_balance", &e.topped_up}}) {
            auto v = json::required_string(info, key);
            if (!v) return Fail(v.error());
            *field = std::move(*v);
        }
        entries.push_back(std::move(e));
    }

    std::vector<QuotaSnapshot> rows;
    if (*available) rows.push_back(row("deepseek_is_available", **available ? 1.0 : 0.0));
    for (const auto& e : entries) {
        // The code becomes part of a row name and of what the card shows.
        if (!is_currency_code(e.currency)) {
            log::get(kLogTarget).debug("DeepSeek balance entry left out: its currency is not a three-letter code");
            continue;
        }
        std::string c = unicode_lower(e.currency);
        if (auto v = read_decimal_text(e.total)) rows.push_back(row("deepseek_balance_" + c, *v));
        if (auto v = read_decimal_text(e.granted)) rows.push_back(row("deepseek_granted_" + c, *v));
        if (auto v = read_decimal_text(e.topped_up)) rows.push_back(row("deepseek_topped_up_" + c, *v));
    }
    return rows;
}

}  // namespace

std::expected<std::vector<QuotaSnapshot>, ProviderError> deepseek_balance_rows(std::string_view body) {
    return parse_reply(body, read_balance);
}

}  // namespace ledgerlark::providers

/*
 * Converts between SystemTime and three UTC text forms: RFC 3339 timestamps, plain dates and
 * SQLite's "YYYY-MM-DD HH:MM:SS". Formatting splits a time into civil fields with to_civil;
 * parsing reads fixed-width digit fields with read_digits and expect, advancing a shared position,
 * then builds the time through from_fields, which bounds the year and checks the calendar.
 */
#include "platform/core/time_format.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>

namespace ledgerlark::platform {
namespace {

using namespace std::chrono;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    long long nanos;
};

Civil to_civil(SystemTime t) {
    const auto ns = time_point_cast<nanoseconds>(t);
    // Flooring, not truncating, keeps times before the epoch on the right day: one nanosecond
    // before it gives the previous day at 23:59:59 with 999999999 nanoseconds.
    const auto day = floor<days>(ns);
    const year_month_day ymd{day};
    auto rest = ns - day;
    const auto h = duration_cast<hours>(rest);
    rest -= h;
    const auto m = duration_cast<minutes>(rest);
    rest -= m;
    const auto s = duration_cast<seconds>(rest);
    rest -= s;
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(h.count()),
            unsigned(m.count()), unsigned(s.count()), duration_cast<nanoseconds>(rest).count()};
}

// Reads exactly `count` ASCII digits; on failure neither `pos` nor `out` changes, so a sign or a
// short field is refused.
bool read_digits(std::string_view text, size_t& pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// SystemTime counts nanoseconds in 64 bits, which covers about 1677 to 2262;
// years outside that would overflow, so they are refused.
constexpr int kMinYear = 1678;
constexpr int kMaxYear = 2261;

std::optional<SystemTime> from_fields(int y, int mo, int d, int h, int mi, int s) {
    if (y < kMinYear || y > kMaxYear) return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // ok() refuses a day the month lacks, such as the thirtieth of February, and month zero; a
    // second of 60 is let through and rolls into the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return SystemTime(sys_days{ymd}) + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace

std::string format_rfc3339_utc(SystemTime t) {
    const Civil c = to_civil(t);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                  c.hour, c.minute, c.second);
    // Uses the shortest of 3, 6 or 9 fraction digits that keeps every nanosecond, and none for a
    // whole second: 1500000 ns is written .001500.
    if (c.nanos != 0) {
        if (c.nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", c.nanos / 1'000'000);
        else if (c.nanos % 1'000 == 0)
            out += fmt::format(".{:06}", c.nanos / 1'000);
        else
            out += fmt::format(".{:09}", c.nanos);
    }
    // UTC is always written as +00:00, never Z.
    out += "+00:00";
    return out;
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
    size_t pos = 0;
    int y, mo, d, h, mi, s;
    if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, d))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
        return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, s))
        return std::nullopt;
    long long nanos = 0;
    // Any number of fraction digits is accepted, those past the ninth dropped and the rest scaled
    // to nanoseconds, so .5 gives 500000000.
    if (expect(text, pos, '.')) {
        int digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // Subtracted below, so 10:00:00+02:00 becomes 08:00:00 UTC; the year bound is checked on
        // the written fields, before that shift.
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // Trailing text of any kind is refused.
    if (pos != text.size()) return std::nullopt;
    auto base = from_fields(y, mo, d, h, mi, s);
    if (!base) return std::nullopt;
    return *base + nanoseconds{nanos} - minutes{offset_minutes};
}

std::string format_utc_date(SystemTime t) {
    const Civil c = to_civil(t);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string format_sqlite_datetime(SystemTime t) {
    const Civil c = to_civil(t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second);
}

// Only the exact form with a space and no fraction or offset is accepted, and its fields are taken
// as UTC.
std::optional<SystemTime> parse_sqlite_datetime(std::string_view text) {
    size_t pos = 0;
    int y, mo, d, h, mi, s;
    if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, d) || !expect(text, pos, ' ') ||
        !read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, s) || pos != text.size())
        return std::nullopt;
    return from_fields(y, mo, d, h, mi, s);
}

}  // namespace ledgerlark::platform

/*
 * Tests UTC time text. RFC 3339 output uses only as many fraction digits as the value needs (none,
 * 3, 6 or 9), and parsing accepts Z or numeric offsets. Incomplete, out-of-range and offsetless
 * text is refused. The file also covers the date-only form and the SQLite "YYYY-MM-DD HH:MM:SS"
 * form.
 */
#include <gtest/gtest.h>

#include "platform/core/time_format.hpp"

using namespace ledgerlark::platform;
using namespace std::chrono;

TEST(TimeFormat, Rfc3339WritesOnlyTheFractionNeeded) {
    const SystemTime base = sys_days{2025y / June / 1} + 8h + 15min + 42s;
    EXPECT_EQ(format_rfc3339_utc(base), "2025-06-01T08:15:42+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + 123ms), "2025-06-01T08:15:42.123+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + 123456us), "2025-06-01T08:15:42.123456+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + 123456789ns), "2025-06-01T08:15:42.123456789+00:00");
}

TEST(TimeFormat, Rfc3339ParsesOffsetsAndRoundTrips) {
    const SystemTime base = sys_days{2025y / June / 1} + 8h + 15min + 42s;
    EXPECT_EQ(parse_rfc3339("2025-06-01T08:15:42Z"), base);
    EXPECT_EQ(parse_rfc3339("2025-06-01T10:15:42+02:00"), base);
    EXPECT_EQ(parse_rfc3339("2025-06-01T08:15:42.5+00:00"), base + 500ms);
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(base + 7us)), base + 7us);
    // Years 0001 and 9999 are refused even though they are well formed, so the accepted year range
    // is narrower than the format allows.
    for (const char* bad : {"", "2025-06-01", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2025-13-01T00:00:00Z", "2025-06-01T08:15:42", "x"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(TimeFormat, DatesAndSqliteForm) {
    const SystemTime t = sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms;
    EXPECT_EQ(format_utc_date(t), "2024-02-29");
    EXPECT_EQ(format_sqlite_datetime(t), "2024-02-29 23:59:59");
    // The SQLite form drops the fraction, so parsing it back gives t less its 999 ms.
    EXPECT_EQ(parse_sqlite_datetime("2024-02-29 23:59:59"), t - 999ms);
    // 2024 is a leap year, so February 29 parses but February 30 does not.
    EXPECT_FALSE(parse_sqlite_datetime("2024-02-30 00:00:00"));
}

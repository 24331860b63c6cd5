// The Date line under time zones east and west of UTC, with whole and half-hour offsets; the
// expected texts were made with another implementation (Python's time.strftime).
#include "smtp/MailDate.h"
#include "support/Guards.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(MailDate, OffsetsEastAndWestWholeAndHalfHours) {
    const std::time_t when = 1796947503; // 2026-12-11 00:05:03 UTC
    const struct {
        const char* tz;
        const char* date;
    } cases[] = {
        {"UTC0", "Fri, 11 Dec 2026 00:05:03 +0000"},
        {"JST-9", "Fri, 11 Dec 2026 09:05:03 +0900"},
        {"EST5", "Thu, 10 Dec 2026 19:05:03 -0500"}, // west: the day before
        {"IST-5:30", "Fri, 11 Dec 2026 05:35:03 +0530"},
        {"NST3:30", "Thu, 10 Dec 2026 20:35:03 -0330"}, // west by a half hour
        {"XXX0:30", "Thu, 10 Dec 2026 23:35:03 -0030"}, // less than an hour behind
        {"XXX-14", "Fri, 11 Dec 2026 14:05:03 +1400"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Fri, 11 Dec 2026 01:05:03 +0100"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(Rfc5322Date(when), c.date) << c.tz;
    }
    test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(Rfc5322Date(1782907200), "Wed, 01 Jul 2026 14:00:00 +0200") << "summer time";
}

// English names whatever the locale says.
TEST(MailDate, NamesStayEnglishUnderAJapaneseLocale) {
    test::UseLocale ja(LC_TIME, "ja_JP.UTF-8");
    ASSERT_TRUE(ja.Ok()) << "the ja_JP.UTF-8 locale is missing: run scripts/install-deps";
    test::ScopedEnv tz("TZ", "JST-9");
    EXPECT_EQ(Rfc5322Date(1796947503), "Fri, 11 Dec 2026 09:05:03 +0900");
}

} // namespace
} // namespace quillo

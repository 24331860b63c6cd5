// The regional formats as a real locale gives them, and the neutral locales' defaults.
#include "platform/Regional.h"
#include "support/Guards.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

std::tm At(int Hour, int Minute, int Second) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 1;
    t.tm_hour = Hour;
    t.tm_min = Minute;
    t.tm_sec = Second;
    return t;
}

// Windows takes the formats from the user's regional settings, not from the C library's
// locales; there the formatter itself is tried (the run-time's strftime knows no %-H).
#ifdef _WIN32
#define POSIX_LOCALES_ONLY() GTEST_SKIP() << "POSIX locales"
#else
#define POSIX_LOCALES_ONLY() (void)0
#endif

TEST(Regional, FormatsWithoutLeadingZeros) {
    const TRegionalFormats f = DefaultRegionalFormats();
    EXPECT_EQ(DateTimeText(At(9, 5, 3), f), "2026/12/01 9:05:03");
    EXPECT_EQ(DateTimeText(At(23, 59, 0), f), "2026/12/01 23:59:00");
    EXPECT_EQ(DateTimeText(At(0, 0, 0), f), "2026/12/01") << "midnight shows no time";
    EXPECT_EQ(DateTimeText(At(9, 5, 3), {"%-d.%-m.%y", "%I:%M %%"}), "1.12.26 09:05 %");
}

TEST(Regional, JapaneseLocaleGivesItsOwnFormats) {
    POSIX_LOCALES_ONLY();
    test::UseLocale ja(LC_TIME, "ja_JP.UTF-8");
    ASSERT_TRUE(ja.Ok()) << "the ja_JP.UTF-8 locale is missing: run scripts/install-deps";
    const TRegionalFormats f = RegionalFormatsFromLocale();
    EXPECT_EQ(f.ShortDate, "%Y年%m月%d日");
    EXPECT_EQ(f.Time, "%H時%M分%S秒");
    EXPECT_EQ(DateTimeText(At(9, 5, 3), f), "2026年12月01日 09時05分03秒");
    EXPECT_EQ(DateTimeText(At(0, 0, 0), f), "2026年12月01日") << "midnight shows no time";
}

TEST(Regional, NeutralLocalesGiveTheDefaults) {
    POSIX_LOCALES_ONLY();
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        test::UseLocale neutral(LC_TIME, name);
        ASSERT_TRUE(neutral.Ok()) << name;
        const TRegionalFormats f = RegionalFormatsFromLocale();
        EXPECT_EQ(DateTimeText(At(9, 5, 3), f), "2026/12/01 9:05:03") << name;
    }
}

} // namespace
} // namespace quillo

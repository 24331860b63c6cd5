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

TEST(Regional, JapaneseLocaleGivesItsOwnFormats) {
    test::UseLocale ja(LC_TIME, "ja_JP.UTF-8");
    ASSERT_TRUE(ja.Ok()) << "the ja_JP.UTF-8 locale is missing: run scripts/install-deps";
    const TRegionalFormats f = RegionalFormatsFromLocale();
    EXPECT_EQ(f.ShortDate, "%Y年%m月%d日");
    EXPECT_EQ(f.Time, "%H時%M分%S秒");
    EXPECT_EQ(DateTimeText(At(9, 5, 3), f), "2026年12月01日 09時05分03秒");
    EXPECT_EQ(DateTimeText(At(0, 0, 0), f), "2026年12月01日") << "midnight shows no time";
}

TEST(Regional, NeutralLocalesGiveTheDefaults) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        test::UseLocale neutral(LC_TIME, name);
        ASSERT_TRUE(neutral.Ok()) << name;
        const TRegionalFormats f = RegionalFormatsFromLocale();
        EXPECT_EQ(DateTimeText(At(9, 5, 3), f), "2026/12/01 9:05:03") << name;
    }
}

} // namespace
} // namespace quillo

// Guessing a text's encoding from its bytes: the cases where a wrong guess would turn text
// into nonsense or lose it.
#include "kanji/Detect.h"

#include <gtest/gtest.h>

namespace quillo::kanji {
namespace {

TEST(Detect, Table) {
    const std::size_t none = std::string::npos;
    struct Row {
        const char* Name;
        std::string Text;
        const char* Locale;
        const char* Forced;
        const char* Found; // nullptr: refused
        std::size_t BadAt; // when refused
        std::string After; // the text handed back ("" = unchanged)
    } rows[] = {
        {"ASCII", "plain", "UTF-8", "auto", "UTF-8", none, ""},
        {"escape codes of a terminal stay UTF-8", "\x1B[31mred\x1B[0m", "UTF-8", "", "UTF-8", none,
         ""},
        {"Shift_JIS under UTF-8", "\x82\xA0", "UTF-8", "auto", "Shift_JIS", none, ""},
        {"EUC-JP under UTF-8", "\xA4\xA2", "UTF-8", "auto", "EUC-JP", none, ""},
        // Valid in both; read as Shift_JIS it would be halfwidth katakana.
        {"EUC-JP kana pair", "\xB2\xF1\xB5\xC4", "UTF-8", "auto", "EUC-JP", none, ""},
        {"Shift_JIS under a Shift_JIS locale", "\x82\xA0", "SHIFT_JIS", "auto", "Shift_JIS", none,
         ""},
        {"UTF-8 under a Shift_JIS locale", "\xE3\x81\x82", "SHIFT_JIS", "auto", "UTF-8", none, ""},
        // こんにちは in UTF-8 is also well-formed Shift_JIS, byte for byte.
        {"UTF-8 valid as Shift_JIS too", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1",
         "SHIFT_JIS", "auto", "UTF-8", none, ""},
        // "©" would be halfwidth "ﾂｩ" in Shift_JIS: UTF-8 without Japanese (Notepad's "é", "°")
        // and EUC-JP are what read as halfwidth katakana there.
        {"UTF-8 without Japanese under a Shift_JIS locale", "\xC3\xA9 \xC2\xA9", "SHIFT_JIS",
         "auto", "UTF-8", none, ""},
        {"EUC-JP under a Shift_JIS locale", "\xCB\xDC\xCA\xB8\xA4\xC7\xA4\xB9", "SHIFT_JIS", "auto",
         "EUC-JP", none, ""},
        {"Shift_JIS with halfwidth katakana", "\x82\xA0\xB6\xC5", "SHIFT_JIS", "auto", "Shift_JIS",
         none, ""},
        {"emoji are UTF-8 under a Shift_JIS locale", "\xF0\x9F\x98\x80", "SHIFT_JIS", "auto",
         "UTF-8", none, ""},
        {"Shift_JIS under a single-byte locale", "\x82\xA0", "windows-1252", "auto", "Shift_JIS",
         none, ""},
        {"ISO-2022-JP to EUC-JP", "a\x1B$B$\"\x1B(Bb", "UTF-8", "auto", "ISO-2022-JP", none,
         "a\xA4\xA2"
         "b"},
        {"ISO-2022-JP halfwidth katakana", "\x1B(I6\x1B(B", "UTF-8", "iso-2022-jp", "ISO-2022-JP",
         none, "\x8E\xB6"},
        {"ISO-2022-JP cut inside a character", "\x1B$B$", "UTF-8", "iso-2022-jp", nullptr, 3, ""},
        {"overlong UTF-8 is no UTF-8", "\xC0\xAF", "UTF-8", "utf-8", nullptr, 0, ""},
        {"surrogate is no UTF-8", "ab\xED\xA0\x80", "UTF-8", "utf-8", nullptr, 2, ""},
        {"lead byte at the end", "abc\x82", "UTF-8", "shift_jis", nullptr, 3, ""},
        {"a single-byte locale takes every byte", "\xFF\xFE", "ISO-8859-1", "auto", "ISO-8859-1",
         none, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        std::string text = r.Text;
        TDetected found;
        std::size_t bad = 12345;
        const bool ok = DetectEncoding(text, CodePageOf(r.Locale), r.Forced, found, bad);
        ASSERT_EQ(ok, r.Found != nullptr);
        if (!ok) {
            EXPECT_EQ(bad, r.BadAt);
            continue;
        }
        EXPECT_EQ(found.Name, r.Found);
        EXPECT_EQ(text, r.After.empty() ? r.Text : r.After);
    }
}

TEST(Detect, InputCharsetNames) {
    for (const char* name : {"", "auto", "UTF-8", "utf8", "Shift_JIS", "cp932", "Windows-31J",
                             "euc-jp", "ISO-2022-JP"})
        EXPECT_TRUE(InputCharsetKnown(name)) << name;
    for (const char* name : {"latin1", "utf-16", "sjis2"})
        EXPECT_FALSE(InputCharsetKnown(name)) << name;
}

} // namespace
} // namespace quillo::kanji

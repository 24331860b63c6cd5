/*
 * Round-trips Japanese text, including half-width katakana, through FromUtf8 and CodePageToUtf8
 * for three codesets, and checks that bytes a codeset leaves undefined or unfinished decode to
 * U+FFFD.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <string>

using namespace quillo;

TEST(CodePage, CodePageToUtf8ReversesFromUtf8) {
    const std::string text = "SMTPホスト(&S) ﾒｰﾙｻｰﾊﾞのｱﾄﾞﾚｽ 自分の名前";
    for (const char* codeset : {"UTF-8", "SHIFT_JIS", "EUC-JP"}) {
        SCOPED_TRACE(codeset);
        const TCodePage cp = CodePageOf(codeset);
        const std::string native = FromUtf8(text, cp);
        EXPECT_EQ(CodePageToUtf8(native, cp), text);
    }
    // Half-width katakana has a single-byte form in Shift_JIS, so the conversion must not widen
    // it.
    EXPECT_EQ(FromUtf8("ｱ", CodePageOf("SHIFT_JIS")), "\xB1") << "half-width stays one byte";
}

TEST(CodePage, CodePageToUtf8MarksWhatTheCodePageDoesNotDefine) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A lone lead byte at the end, and a byte Shift_JIS leaves undefined.
    EXPECT_EQ(CodePageToUtf8("a\x82", CodePageOf("SHIFT_JIS")), "a" + fffd);
    EXPECT_EQ(CodePageToUtf8("a\xA0z", CodePageOf("SHIFT_JIS")), "a" + fffd + "z");
    // In UTF-8, 0xFF is never valid and 0xC3 is a lead byte followed by 'z' instead of a
    // continuation byte, so each becomes its own replacement character.
    EXPECT_EQ(CodePageToUtf8("a\xFF\xC3z", CodePageOf("UTF-8")), "a" + fffd + fffd + "z");
}

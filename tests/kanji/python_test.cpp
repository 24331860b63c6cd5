// Python's email package (policy.default) as an independent reader: the subject, the
// display name and the body we produce must come back as the text that went in.
#include "JisCheck.h"
#include "kanji/Kanji.h"
#include "support/ReadMail.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quillo::kanji {
namespace {

struct TMessage {
    std::string Subject{}; // UTF-8, as typed
    std::string Name{};
    std::string Address{};
    std::string Body{};
    std::string ExpectedSubject{}; // when it differs from Subject
    std::string ExpectedName{};    // when it differs from Name
    std::string ExpectedBody{};    // when it differs from Body; LF line ends
};

// Line ends as the application makes them before the conversion.
std::string WithCrLf(std::string_view Text) {
    std::string out;
    for (char c : Text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(PythonReader, DecodesSubjectNameAndBody) {
    const TCodePage utf8 = CodePageOf("UTF-8");
    std::string halfwidth, fullwidth;
    for (unsigned c = 0xFF61; c <= 0xFF9F; ++c) { // each alone, so nothing composes
        halfwidth += std::string{static_cast<char>(0xEF), static_cast<char>(0xBD + (c >= 0xFF80)),
                                 static_cast<char>(0x80 | (c & 0x3F))};
        halfwidth += ' ';
    }
    // They arrive fullwidth, the sound marks as the spacing forms.
    for (const char* c :
         {"。", "「", "」", "、", "・", "ヲ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ャ", "ュ",
          "ョ", "ッ", "ー", "ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク", "ケ", "コ",
          "サ", "シ", "ス", "セ", "ソ", "タ", "チ", "ツ", "テ", "ト", "ナ", "ニ", "ヌ",
          "ネ", "ノ", "ハ", "ヒ", "フ", "ヘ", "ホ", "マ", "ミ", "ム", "メ", "モ", "ヤ",
          "ユ", "ヨ", "ラ", "リ", "ル", "レ", "ロ", "ワ", "ン", "゛", "゜"})
        fullwidth += std::string(c) + ' ';
    // Two quirks of Python's reading of a display name (a phrase): unlike RFC 2047 it shows a
    // blank between adjacent encoded words, and it collapses runs of blanks.
    const std::vector<TMessage> messages = {
        {.Subject = "会議のお知らせ",
         .Name = "山田 太郎",
         .Address = "taro@example.jp",
         .Body = "こんにちは\n日本語のテキストです。\n"},
        {.Subject = "これは長い日本語の件名です。二つ以上のエンコードワードに分割されることを確認"
                    "するためのテスト用の文字列です",
         .Name = "一二三四五六七八九十一二三四五六七",
         .Address = "t@x.jp",
         .Body = "ｶﾞｷﾞﾊﾟｳﾞﾜﾞ ﾃｽﾄ\n",
         .ExpectedName = "一二三四五六七八九十一二三四五六 七", // two encoded words
         .ExpectedBody = "ガギパヴワ゛ テスト\n"},
        {.Subject = "Re: 会議の日程 (3/14) について ABC",
         .Name = "Taro Yamada",
         .Address = "taro@example.com",
         .Body = ".dot line\nplain ASCII\n\nend\n"},
        {.Subject = "Hello World",
         .Name = "Yamada \"Boss\" <x>",
         .Address = "taro@example.jp",
         .Body = halfwidth,
         .ExpectedBody = fullwidth},
        {.Subject = "価格は¥100～¥200",
         .Name = "",
         .Address = "a-rather-long-mailbox-name-for-testing@mail.example.co.jp",
         .Body = "値段は¥100〜\n最後の行に改行なし",
         .ExpectedSubject = "価格は￥100〜￥200",
         .ExpectedBody = "値段は￥100〜\n最後の行に改行なし"},
        {.Subject = "Hi\r\nBcc: evil@example.com",
         .Name = "伊藤\r\nBcc: evil@example.com",
         .Address = "a-rather-long-mailbox-name-for-testing@mail.example.co.jp",
         .Body = "本文\n",
         .ExpectedSubject = "Hi  Bcc: evil@example.com",
         .ExpectedName = "伊藤 Bcc: evil@example.com"},
        {.Subject = "ASCII and 漢字 mixed in a subject that is long enough to need two or three "
                    "encoded words",
         .Name = "Yamada, Taro",
         .Address = "t@x.jp",
         .Body = "\n"},
        // Typed text that looks like encoded words, or parts of them, reads as typed.
        {.Subject = "=?ISO-2022-JP?B?GyRCJEgbKEI=?=",
         .Name = "=?ISO-2022-JP?B?GyRCJEgbKEI=?=",
         .Address = "t@x.jp",
         .Body = "\n"},
        {.Subject = "a =? b", .Name = "=?", .Address = "t@x.jp", .Body = "\n"},
        {.Subject = "x ?= y", .Name = "?=", .Address = "t@x.jp", .Body = "\n"},
        {.Subject = "Jo_%'==?ISO-2022-JP?B?5",
         .Name = "\"=?x?=\"",
         .Address = "t@x.jp",
         .Body = "\n"},
        {.Subject = "会議=?ISO-2022-JP?B?GyRCJEgbKEI=?=",
         .Name = "山田=?x?q?a?=",
         .Address = "t@x.jp",
         .Body = "\n"},
        {.Subject = "abc=?utf-8?q?hi?=def =?x?b?"
                    "?=",
         .Name = "Taro =?us-ascii?Q?Yamada?=",
         .Address = "t@x.jp",
         .Body = "\n"},
    };

    quillo::test::TempDir dir;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const TMessage& m = messages[i];
        const std::string subject = EncodeHeader(Convert(m.Subject, utf8), 9);
        const std::string name = EncodeDisplayName(Convert(m.Name, utf8), m.Address);
        const std::string body = Convert(WithCrLf(m.Body), utf8);
        ASSERT_TRUE(test::WellFormedJis(body));
        const std::string eml = dir.Write(
            "m.eml", "From: " + name + "<" + m.Address + ">\r\n" + "Subject: " + subject + "\r\n" +
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: text/plain; charset=iso-2022-jp\r\n"
                         "Content-Transfer-Encoding: 7bit\r\n"
                         "\r\n" +
                         body);
        auto Or = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
        using quillo::test::ReaderText;
        EXPECT_EQ(quillo::test::ReadMail({"--headers", eml}),
                  "from " + ReaderText(Or(m.ExpectedName, m.Name)) + " <" + m.Address + ">\n" +
                      "subject " + ReaderText(Or(m.ExpectedSubject, m.Subject)) + "\n" +
                      "headers From,Subject,MIME-Version,Content-Type,Content-Transfer-Encoding\n"
                      "defects 0\n"
                      "text text/plain iso-2022-jp " +
                      ReaderText(Or(m.ExpectedBody, m.Body)) + "\n");
    }
}

} // namespace
} // namespace quillo::kanji

// The UTF-8 side of the converter: what fits ISO-2022-JP, text kept as written, UTF-8 encoded
// words, and plain subjects too long for one line.
#include "JisCheck.h"
#include "kanji/Kanji.h"

#include <gtest/gtest.h>

namespace quillo::kanji {
namespace {

using test::Base64Decode;
using test::Unhex;

const TCodePage Sjis = CodePageOf("CP932");
const TCodePage Utf8 = CodePageOf("UTF-8");

TEST(FitsJis, TextsInBothCodePages) {
    struct {
        const char* Name;
        std::string Text; // UTF-8
        std::string Cp932;
        bool Fits;
    } const cases[] = {
        {"ASCII", "Hello, World!\r\n", "Hello, World!\r\n", true},
        {"kanji and kana", "日本語のテスト", Unhex("93fa967b8cea82cc836583588367"), true},
        {"halfwidth katakana", "ｶﾞｷﾞﾊﾟ", Unhex("b6deb7decadf"), true},
        {"wave dash and minus", "～〜－", Unhex("8160817c"), true},
        {"row 13 repeat of row 2", "≒", Unhex("8790"), true},
        {"GETA MARK itself", "〓", Unhex("81ac"), true},
        {"IBM symbol with a row 2 code", "∵", Unhex("fa5b"), true},
        {"NEC row 13", "①", Unhex("8740"), false},
        {"roman numeral", "Ⅰ", Unhex("fa4a"), false},
        {"IBM kanji", "髙", Unhex("fbfc"), false},
        {"NEC-selected kanji", "纊", Unhex("ed40"), false},
        {"user-defined area", "\xEE\x80\x80", Unhex("f040"), false},
        {"emoji", "OK 😀", "", false},
        {"malformed", "\xFF", Unhex("ff"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FitsJis(c.Text, Utf8), c.Fits);
        if (!c.Cp932.empty()) {
            EXPECT_EQ(FitsJis(c.Cp932, Sjis), c.Fits);
        }
    }
    EXPECT_TRUE(FitsJis("", Utf8));
}

TEST(ConvertUtf8, KeepsEveryCharacterAsWritten) {
    EXPECT_EQ(ConvertUtf8("ｶﾞ①髙😀\r\n", Utf8), "ｶﾞ①髙😀\r\n");
    EXPECT_EQ(ConvertUtf8(Unhex("b6de8740fbfc0d0a"), Sjis), "ｶﾞ①髙\r\n");
    // Malformed bytes (an overlong form, a surrogate, a stray trail byte) become U+FFFD; NUL
    // is dropped.
    EXPECT_EQ(ConvertUtf8(std::string("a\xC0\xAF"
                                      "b\xED\xA0\x80"
                                      "c\x80\0d",
                                      12),
                          Utf8),
              "a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFDd");
}

// Decodes the UTF-8 words of a header value and checks their form: at most 75 characters,
// complete base64 of whole characters, no line holding one longer than 76.
std::string DecodedUtf8Words(const std::string& Value, std::size_t FirstUsed) {
    std::string text;
    std::size_t start = 0;
    for (std::size_t line = 0;; ++line) {
        const std::size_t end = Value.find("\r\n", start);
        const std::string piece = Value.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(piece.size() + (line == 0 ? FirstUsed : 0), 76u) << piece;
        for (std::size_t w = piece.find("=?UTF-8?B?"); w != std::string::npos;
             w = piece.find("=?UTF-8?B?", w + 1)) {
            const std::size_t close = piece.find("?=", w + 10);
            EXPECT_NE(close, std::string::npos);
            EXPECT_LE(close + 2 - w, 75u);
            const std::string b64 = piece.substr(w + 10, close - w - 10);
            EXPECT_EQ(b64.size() % 4, 0u);
            const std::string raw = Base64Decode(b64);
            EXPECT_EQ(ConvertUtf8(raw, Utf8), raw) << "word ends inside a character";
            text += raw;
        }
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return text;
}

TEST(EncodeHeader, Utf8Words) {
    const std::string texts[] = {
        "会議のお知らせ",
        "ｶﾞｷﾞ①髙😀 mixed with ASCII words and more text to need a second encoded word",
        std::string(40, 'x') + "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀",
    };
    for (const std::string& t : texts) {
        const std::string value = EncodeHeader(t, 9, TMailCharset::Utf8);
        EXPECT_EQ(value.rfind("=?UTF-8?B?", 0), 0u) << value;
        EXPECT_EQ(DecodedUtf8Words(value, 9), t);
    }
    // Plain ASCII stays plain in either charset; controls are treated alike.
    EXPECT_EQ(EncodeHeader("Hello\tWorld", 9, TMailCharset::Utf8), "Hello World");
    const std::string name = EncodeDisplayName("花子", "hanako@example.com", TMailCharset::Utf8, 4);
    EXPECT_EQ(name, "=?UTF-8?B?6Iqx5a2Q?= ");
}

// A plain subject too long for one line is folded before blanks; a word too long for any line
// makes it encoded words instead. Shorter subjects stay on one line, however long.
TEST(EncodeHeader, PlainTextLongerThanALine) {
    std::string words;
    while (words.size() < 1500)
        words += "word" + std::to_string(words.size()) + (words.size() % 7 ? " " : "  ");
    words += "end";
    const std::string folded = EncodeHeader(words, 9);
    std::string unfolded;
    std::size_t start = 0;
    for (std::size_t line = 0;; ++line) {
        const std::size_t end = folded.find("\r\n", start);
        const std::string piece =
            folded.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(piece.size() + (line == 0 ? 9 : 0), 78u);
        if (line > 0) {
            EXPECT_EQ(piece[0], ' ');
            EXPECT_NE(piece.find_first_not_of(' '), std::string::npos);
        }
        unfolded += piece;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    EXPECT_EQ(unfolded, words);

    const std::string oneLine(989, 'a');
    EXPECT_EQ(EncodeHeader(oneLine, 9), oneLine);
    const std::string tooLong = oneLine + "b";
    for (const TMailCharset cs : {TMailCharset::Iso2022Jp, TMailCharset::Utf8}) {
        const std::string value = EncodeHeader(tooLong, 9, cs);
        EXPECT_NE(value.find("?B?"), std::string::npos);
        for (std::size_t s = 0, e; s != std::string::npos; s = e == std::string::npos ? e : e + 2) {
            e = value.find("\r\n", s);
            EXPECT_LE((e == std::string::npos ? value.size() : e) - s, 76u);
        }
    }
    EXPECT_EQ(DecodedUtf8Words(EncodeHeader(tooLong, 9, TMailCharset::Utf8), 9), tooLong);
}

} // namespace
} // namespace quillo::kanji

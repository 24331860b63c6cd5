/*
 * Tests for the charset setting parser, the rewriting of recipient entries for headers, and the
 * refusal of malformed recipient entries by the SMTP client. CharsetSettingOf maps a setting text
 * to a TCharsetSetting and reports whether the text was known. RecipientEntry leaves ASCII names
 * as written, quotes plain names that hold a comma, and turns other names into one encoded word in
 * the chosen charset. The folded-entry cases go through TNMSMTP::PrepareMail, which must throw
 * EValueRefused before anything is sent.
 */
#include "app/MailCharset.h"
#include "smtp/Nmsmtp.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(MailCharset, SettingValues) {
    // Case and surrounding blanks are ignored, and both the empty text and "Auto" give Auto.
    const std::pair<const char*, TCharsetSetting> known[] = {
        {"", TCharsetSetting::Auto},
        {"iso-2022-jp", TCharsetSetting::Iso2022Jp},
        {" ISO-2022-JP ", TCharsetSetting::Iso2022Jp},
        {"utf-8", TCharsetSetting::Utf8},
        {"UTF-8", TCharsetSetting::Utf8},
        {"Auto", TCharsetSetting::Auto},
    };
    for (const auto& [value, setting] : known) {
        // Starting at Utf8 means the Auto rows pass only if the call writes its result.
        TCharsetSetting got = TCharsetSetting::Utf8;
        EXPECT_TRUE(CharsetSettingOf(value, got)) << value;
        EXPECT_EQ(got, setting) << value;
    }
    // Near misses are refused: "utf8" lacks the hyphen, and "iso-2022-jp-2" only begins with a
    // known name.
    for (const char* value : {"utf8", "latin-1", "iso-2022-jp-2", "shift_jis"}) {
        TCharsetSetting got;
        EXPECT_FALSE(CharsetSettingOf(value, got)) << value;
    }
}

TEST(MailCharset, RecipientEntries) {
    using kanji::TMailCharset;
    const struct {
        std::string Entry;
        TMailCharset Charset;
        std::string Expected;
    } cases[] = {
        {"hanako@example.com", TMailCharset::Iso2022Jp, "hanako@example.com"},
        {"<hanako@example.com>", TMailCharset::Iso2022Jp, "<hanako@example.com>"},
        {"Hanako Yamada <h@example.com>", TMailCharset::Iso2022Jp, "Hanako Yamada <h@example.com>"},
        {"\"Yamada, Hanako\" <h@example.com>", TMailCharset::Utf8,
         "\"Yamada, Hanako\" <h@example.com>"},
        {"Yamada, Hanako <h@example.com>", TMailCharset::Iso2022Jp,
         "\"Yamada, Hanako\" <h@example.com>"},
        {"花子 <h@example.com>", TMailCharset::Iso2022Jp,
         "=?ISO-2022-JP?B?GyRCMlY7UhsoQg==?= <h@example.com>"},
        {"  花子<h@example.com>", TMailCharset::Utf8, "=?UTF-8?B?6Iqx5a2Q?= <h@example.com>"},
        // A quoted name is encoded without its quotes and escapes.
        {"\"Yamada, 花子\" <h@example.com>", TMailCharset::Utf8,
         "=?UTF-8?B?WWFtYWRhLCDoirHlrZA=?= <h@example.com>"},
        {"\"花子 \\\"Q\\\"\" <h@example.com>", TMailCharset::Iso2022Jp,
         "=?ISO-2022-JP?B?GyRCMlY7UhsoQiAiUSI=?= <h@example.com>"},
        // Left for the client to refuse.
        {"花子\r\n <h@example.com>", TMailCharset::Iso2022Jp, "花子\r\n <h@example.com>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecipientEntry(c.Entry, c.Charset), c.Expected) << c.Entry;
    EXPECT_EQ(RecipientName(" 花子 <h@example.com>"), "花子");
    // A bare address has no display name, so the result is empty.
    EXPECT_EQ(RecipientName("h@example.com"), "");
}

// A recipient entry may hold a fold (CR LF, a blank, more text); any other line break, or a
// fold that leaves a line of blanks only, is refused before anything is sent.
TEST(MailCharset, FoldedRecipientEntries) {
    // The last row is built with length 18 so that its embedded NUL stays in the string instead of
    // ending it.
    const struct {
        std::string Entry;
        bool Refused;
    } cases[] = {
        {"=?UTF-8?B?6Iqx?=\r\n =?UTF-8?B?5a2Q?= <h@example.com>", false},
        {"a\r\n\tb <h@example.com>", false},
        {"a\r\nb <h@example.com>", true},
        {"a\r\n \r\n b <h@example.com>", true},
        {"a\n b <h@example.com>", true},
        {"a\r b <h@example.com>", true},
        {"a <h@example.com>\r\n ", true},
        {std::string("a\0 <h@example.com>", 18), true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh client, so addresses from earlier cases never carry over.
        TNMSMTP client;
        client.PostMessage.FromAddress = "taro@example.com";
        client.PostMessage.ToAddress.Add(c.Entry);
        if (c.Refused)
            EXPECT_THROW(client.PrepareMail(), EValueRefused) << c.Entry;
        else
            EXPECT_NO_THROW(client.PrepareMail()) << c.Entry;
    }
}

} // namespace
} // namespace quillo

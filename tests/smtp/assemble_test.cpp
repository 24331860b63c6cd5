// Assembly of the header lines and the text body.
#include "SmtpTestUtil.h"
#include "smtp/Nmsmtp.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace quillo {
namespace {

using test::BodyOf;

// Each case fills a fresh client, assembles and compares the whole header text. The expected
// strings fix the order From, To, CC, Subject, X-Mailer, Reply-To, Date, Mime-Version,
// Content-Type, with absent fields left out and no line at all for the Bcc entry.
TEST(AssembleMail, HeaderLinesInOrder) {
    struct Case {
        const char* name;
        std::function<void(TNMSMTP&)> fill;
        std::string header;
    };
    // The third row shows that a From line is written even with no sender ("From: <>"), and that a
    // CC line may stand without a To line.
    const Case cases[] = {
        {"sender only", [](TNMSMTP& c) { c.PostMessage.FromAddress = "me@example.com"; },
         "From: <me@example.com>\r\nMime-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"},
        {"every field",
         [](TNMSMTP& c) {
             TPostMessage& m = c.PostMessage;
             m.FromName = "Me ";
             m.FromAddress = "me@example.com";
             // Several To entries are joined with a bare comma, and an entry with a display name
             // goes in whole.
             m.ToAddress.Add("a@example.com");
             m.ToAddress.Add("B <b@example.com>");
             m.ToCarbonCopy.Add("c@example.com");
             m.ToBlindCarbonCopy.Add("hidden@example.com");
             m.Subject = "Hi";
             m.LocalProgram = "Quillo";
             m.ReplyTo = "r@example.com";
             m.Date = "Thu, 11 Dec 2026 09:05:03 +0900";
             c.Charset = "iso-2022-jp";
         },
         "From: Me <me@example.com>\r\nTo: a@example.com,B <b@example.com>\r\n"
         "CC: c@example.com\r\nSubject: Hi\r\nX-Mailer: Quillo\r\nReply-To: r@example.com\r\n"
         "Date: Thu, 11 Dec 2026 09:05:03 +0900\r\nMime-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=iso-2022-jp\r\n"},
        {"copies without primary recipients",
         [](TNMSMTP& c) { c.PostMessage.ToCarbonCopy.Add("c@example.com"); },
         "From: <>\r\nCC: c@example.com\r\nMime-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"},
    };
    for (const Case& c : cases) {
        TNMSMTP client;
        c.fill(client);
        client.AssembleMail();
        EXPECT_EQ(client.FinalHeader.Text(), c.header) << c.name;
    }
}

// Only the last header line is compared, which every case expects to be Content-Type. The last row
// casts a plain integer that has no named case here and expects text/plain.
TEST(AssembleMail, ContentLineBySubType) {
    const std::pair<TSubType, const char*> cases[] = {
        {mtPlain, "text/plain"}, {mtEnriched, "text/enriched"},
        {mtSgml, "text/sgml"},   {mtTabSeperated, "text/tab-separated-values"},
        {mtHtml, "text/html"},   {static_cast<TSubType>(9), "text/plain"},
    };
    for (const auto& [type, text] : cases) {
        TNMSMTP client;
        client.SubType = type;
        client.Charset = "utf-8";
        client.AssembleMail();
        EXPECT_EQ(client.FinalHeader[client.FinalHeader.Count() - 1],
                  std::string("Content-Type: ") + text + "; charset=utf-8");
    }
}

// BodyOf also checks that DataSize matches the bytes written. A line beginning with "." gains one
// more dot (".x" becomes "..x", ".." becomes "..."). A dot elsewhere, as in "a.b", is left alone,
// and an empty first line stays empty.
TEST(AssembleMail, BodyLinesWithLeadingDotDoubled) {
    TNMSMTP client;
    for (const char* line : {"", ".", ".x", "a.b", "..", "last"})
        client.PostMessage.Body.Add(line);
    client.AssembleMail();
    EXPECT_EQ(BodyOf(client), "\r\n..\r\n..x\r\na.b\r\n...\r\nlast\r\n");

    // Reassembly starts afresh, and an empty body writes nothing after the header.
    client.PostMessage.Body.Clear();
    // After Clear, a second AssembleMail yields an empty body, so no line of the first assembly is
    // kept.
    client.AssembleMail();
    EXPECT_EQ(BodyOf(client), "");
}

TEST(PostMessage, SetLinesCopies) {
    TPostMessage m;
    TStringList mine;
    mine.Add("one");
    mine.Add("two");
    m.SetLinesTo(mine);
    m.SetLinesCC(mine);
    m.SetLinesBCC(mine);
    m.SetLinesBody(mine);
    m.SetLinesAttachments(mine);
    // Growing the source list after the five setters leaves each target with two lines, so every
    // setter copies rather than sharing the list.
    mine.Add("three");
    for (const TStringList* l :
         {&m.ToAddress, &m.ToCarbonCopy, &m.ToBlindCarbonCopy, &m.Body, &m.Attachments})
        EXPECT_EQ(l->Text(), "one\r\ntwo\r\n");
    EXPECT_EQ(mine.Count(), 3);
}

TEST(NMSMTP, InitialValues) {
    TNMSMTP client;
    EXPECT_EQ(client.Charset, "us-ascii");
    EXPECT_EQ(client.Port, 25);
    EXPECT_FALSE(client.Busy);
    EXPECT_TRUE(client.ClearParams);
    EXPECT_EQ(client.SubType, mtPlain);
    EXPECT_EQ(client.EncodeType, uuMime);
    EXPECT_EQ(client.UserID, "");
    EXPECT_EQ(client.Boundary, "");
    EXPECT_EQ(client.FinalHeader.Count(), 0);
    // The five handlers are tested as booleans, so each one starts empty.
    EXPECT_FALSE(client.OnConnect || client.OnSendStart || client.OnSuccess || client.OnFailure ||
                 client.OnHeaderIncomplete);
}

} // namespace
} // namespace quillo

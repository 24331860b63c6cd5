// Multipart messages: the boundary, the text part and the attachment parts.
#include "SmtpTestUtil.h"
#include "codec/Nms_stream.h"
#include "codec/Nmuue.h"
#include "platform/CodePage.h"
#include "platform/FileStream.h"
#include "platform/Random.h"
#include "support/Base64.h"
#include "support/Bytes.h"
#include "support/Guards.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quillo::test {
namespace {

// Boundaries expected from the first and the second draw after ResetRandom; they match only when
// ResetRandom runs before the first assembly that has attachments.
const std::string kFirstBoundary = "====================54535aavfgq====";
const std::string kSecondBoundary = "====================54535hejkcl====";

TEST(Multipart, TextAndOneAttachmentOnTheWire) {
    TempDir dir;
    const std::string path = dir.Write("sub/hello.txt", "Hello, world!\n");
    // The text part says text/plain whatever SubType is.
    for (const TSubType type : {mtPlain, mtHtml}) {
        SCOPED_TRACE(type);
        // Resetting in every pass makes each subtype draw the first boundary again; without it the
        // second pass would get kFirstBoundary's successor and fail the comparisons below.
        ResetRandom();
        FakeSmtpServer server(Scenario(kGreet + kHelo + kMail + kQuit));
        std::string events;
        {
            TNMSMTP client;
            PointAt(client, server);
            // Only SubType changes between passes, and the expected transcript is the same for
            // both.
            client.SubType = type;
            FillMessage(client.PostMessage);
            client.PostMessage.Body.Clear();
            client.PostMessage.Body.Add("first line");
            // A body line that starts with "." goes out with the dot doubled, as "..second line"
            // in the transcript shows.
            client.PostMessage.Body.Add(".second line");
            // The file sits in a subfolder, but only its last path component, "hello.txt", appears
            // in the part headers.
            client.PostMessage.Attachments.Add(path);
            client.OnEncodeStart = [&](const std::string& f) { events += "Start(" + f + ");"; };
            client.OnEncodeEnd = [&](const std::string& f) { events += "End(" + f + ");"; };
            // The file exists, so this handler must stay silent; the expected event string holds
            // one Start and one End and nothing else.
            client.OnAttachmentNotFound = [&](const std::string&) { events += "NotFound;"; };
            client.Connect();
            client.SendMail();
            client.Disconnect();
            EXPECT_EQ(client.Boundary, kFirstBoundary);
            // Checked while the client still exists.
            EXPECT_EQ(client.PostMessage.Attachments.Count(), 0); // ClearParams
        }
        // Both encode callbacks receive the full path as added, not the bare file name.
        EXPECT_EQ(events, "Start(" + path + ");End(" + path + ");");
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
        const std::string& b = kFirstBoundary;
        // RSET precedes MAIL FROM. Two empty lines separate the headers from the first boundary.
        // The 14-byte file becomes one base64 line of 20 characters: four full groups of 3 bytes
        // and a last group of 2, padded with one "=".
        EXPECT_EQ(server.Transcript(),
                  "HELO me\r\nRSET\r\nMAIL FROM:<me@example.com>\r\nRCPT TO:<you@example.com>\r\n"
                  "DATA\r\n"
                  "From: Me<me@example.com>\r\n"
                  "To: you@example.com\r\n"
                  "Subject: Hello\r\n"
                  "X-Mailer: Quillo\r\n"
                  "Mime-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"" +
                      b +
                      "\"\r\n"
                      "\r\n"
                      "\r\n"
                      "--" +
                      b +
                      "\r\n"
                      "Content-Type: text/plain; charset=us-ascii\r\n"
                      "\r\n"
                      "first line\r\n"
                      "..second line\r\n"
                      "--" +
                      b +
                      "\r\n"
                      "Content-Type: application/octet-stream; name=\"hello.txt\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"hello.txt\"\r\n"
                      "\r\n"
                      "SGVsbG8sIHdvcmxkIQo=\r\n"
                      "--" +
                      b +
                      "--\r\n"
                      ".\r\n"
                      "QUIT\r\n");
    }
}

TEST(Multipart, BoundaryLettersFollowTheRunsGenerator) {
    TempDir dir;
    // A one-byte file is enough to make the message multipart and so to draw a boundary.
    const std::string path = dir.Write("a.bin", "x");
    ResetRandom();
    TNMSMTP client;
    client.PostMessage.Attachments.Add(path);
    // AssembleMail alone builds the headers and the boundary, with no connection.
    client.AssembleMail();
    EXPECT_EQ(client.Boundary, kFirstBoundary);
    // The multipart Content-Type is expected as the last line of FinalHeader.
    EXPECT_EQ(client.FinalHeader[client.FinalHeader.Count() - 1],
              "Content-Type: multipart/mixed; boundary=\"" + kFirstBoundary + "\"");
    // A message without attachments draws nothing and keeps the last boundary.
    client.PostMessage.Attachments.Clear();
    client.AssembleMail();
    EXPECT_EQ(client.Boundary, kFirstBoundary);
    client.PostMessage.Attachments.Add(path);
    // Each assembly that has attachments takes a new draw, so this one yields the second boundary.
    client.AssembleMail();
    EXPECT_EQ(client.Boundary, kSecondBoundary);
}

TEST(Multipart, TwoAttachmentsAndAnEmptyOne) {
    TempDir dir;
    // An empty attachment still gets its full part headers and the blank line, but no data lines,
    // so the next boundary follows straight after "\r\n\r\n".
    const std::string empty = dir.Write("empty.dat", "");
    const std::string abc = dir.Write("abc.txt", "abc");
    ResetRandom();
    TNMSMTP client;
    // The Charset value appears in the text part's Content-Type, in place of us-ascii.
    client.Charset = "utf-8";
    client.PostMessage.Attachments.Add(empty);
    client.PostMessage.Attachments.Add(abc);
    client.AssembleMail();
    const std::string& b = kFirstBoundary;
    const auto part = [&](const std::string& name) {
        return "--" + b + "\r\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"" +
               name + "\"\r\n\r\n";
    };
    // The message body is empty here, so the text part holds only its header and blank line. The
    // 3-byte file gives one 4-character base64 line with no padding.
    EXPECT_EQ(BodyOf(client), "--" + b + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                                  part("empty.dat") + part("abc.txt") + "YWJj\r\n--" + b +
                                  "--\r\n");
}

// A uuencoded file of 14 bytes ends in a line whose length character is ".": on its way into
// the body it gets the doubled dot of a body line, so the server does not drop it.
TEST(Multipart, UuencodedLineStartingWithDotIsDoubled) {
    TempDir dir;
    // 45 + 14 = 59 bytes: one full uuencoded line of 45 bytes, then a last line of 14 bytes whose
    // length character is 32 + 14 = 46, the ".".
    const std::string path = dir.Write("f.bin", std::string(45, 'A') + "fourteen bytes");
    TMemoryStream raw;
    {
        TFileStream file(path, fmOpenRead);
        TNMUUProcessor encoder;
        encoder.Method = uuCode;
        encoder.SourceStream = &file;
        encoder.TargetStream = &raw;
        // The encoder's own output is the reference, so only the added dot separates it from the
        // expected body.
        encoder.Encode();
    }
    std::string expected(raw.Memory(), static_cast<std::size_t>(raw.Size()));
    // Skipping past the first line end lands on the length character of the second data line.
    const std::size_t last = expected.find("\r\n") + 2;
    // ASSERT stops the test if the reference lacks the dot, since the insert below would then
    // build a wrong expectation.
    ASSERT_EQ(expected[last], '.');
    expected.insert(last, ".");

    TNMSMTP client;
    client.EncodeType = uuCode;
    client.PostMessage.Attachments.Add(path);
    client.AssembleMail();
    const std::string body = BodyOf(client);
    const std::string afterHeaders = "filename=\"f.bin\"\r\n\r\n";
    // The data starts right after the blank line that closes the attachment's headers.
    const std::size_t start = body.find(afterHeaders) + afterHeaders.size();
    EXPECT_EQ(body.substr(start, expected.size()), expected);
    // Nothing comes between the uuencoded data and the closing boundary.
    EXPECT_EQ(body.substr(start + expected.size()), "--" + client.Boundary + "--\r\n");
}

// Files far larger than the buffers they pass through arrive whole and in order, uuencoded
// text with the dot check across buffer ends.
TEST(Multipart, LargeAttachmentsArriveWhole) {
    TempDir dir;
    const std::string first = TestBytes(TMemoryStream::MapFrom + 17, 1);
    // 45 * 100000 + 14 bytes give 100000 full uuencoded lines and a last line of 14 bytes, whose
    // length character is again ".".
    const std::string second = TestBytes(45 * 100000 + 14, 2);
    const std::string firstPath = dir.Write("first.bin", first);
    const std::string secondPath = dir.Write("second.bin", second);
    // Chooses the expected line form for each method, so one expected body serves both passes.
    const auto lines = [](const std::string& Bytes, UUMethods Method) {
        return Method == uuMime ? Base64Lines(Bytes) : UuLines(Bytes);
    };
    for (UUMethods method : {uuMime, uuCode}) {
        SCOPED_TRACE(method == uuMime ? "base64" : "uuencode");
        TNMSMTP client;
        client.EncodeType = method;
        client.PostMessage.Attachments.Add(firstPath);
        client.PostMessage.Attachments.Add(secondPath);
        client.AssembleMail();
        const std::string body = BodyOf(client);
        std::string secondLines = lines(second, method);
        if (method == uuCode) {
            // The last data line holds 14 bytes and so begins with ".", which is doubled.
            const std::size_t last = secondLines.size() - std::string("`\r\n").size() - 22;
            ASSERT_EQ(secondLines[last], '.');
            secondLines.insert(last, ".");
        }
        const std::string& b = client.Boundary;
        const auto head = [&](const std::string& name) {
            return "--" + b + "\r\nContent-Type: application/octet-stream; name=\"" + name +
                   "\"\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"" +
                   name + "\"\r\n\r\n";
        };
        const std::string expected = "--" + b +
                                     "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
                                     head("first.bin") + lines(first, method) + head("second.bin") +
                                     secondLines + "--" + b + "--\r\n";
        // Sizes are compared first so that a mismatch reports two numbers; the comparison below
        // uses EXPECT_TRUE so that gtest does not print both multi-megabyte strings.
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(body == expected);
    }
}

TEST(Multipart, FileNameOfThePath) {
    struct Row {
        const char* codepage;
        std::string path;
        std::string type, disposition;
    };
    // The expected type text starts with its separator: a space when the plain name fits on the
    // line, or "\r\n " when the encoded name is folded onto a continuation line.
    const Row rows[] = {
        // Only "/" separates folders here: ":" and "\" are part of a Linux file name.
        {"UTF-8", "backup-2026-12-12T10:30:00.tar.gz",
         " name=\"backup-2026-12-12T10:30:00.tar.gz\"",
         "filename=\"backup-2026-12-12T10:30:00.tar.gz\""},
        {"UTF-8", "c:name.txt", " name=\"c:name.txt\"", "filename=\"c:name.txt\""},
        // A "\" would start a quoted pair between quotes, so such a name takes the other forms.
        {"UTF-8", "C:\\dir\\a.txt", "\r\n name=\"=?UTF-8?B?QzpcZGlyXGEudHh0?=\"",
         "filename*=UTF-8''C%3A%5Cdir%5Ca.txt"},
        {"UTF-8", "dir/sub/b.bin", " name=\"b.bin\"", "filename=\"b.bin\""},
        {"UTF-8", "plain name.txt", " name=\"plain name.txt\"", "filename=\"plain name.txt\""},
        // Other names in both forms: UTF-8 encoded words in "name", RFC 2231 in "filename*".
        {"UTF-8", "/x/\xE6\x97\xA5\xE6\x9C\xAC.txt", "\r\n name=\"=?UTF-8?B?5pel5pysLnR4dA==?=\"",
         "filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt"},
        {"UTF-8", "/x/a\"b.txt", "\r\n name=\"=?UTF-8?B?YSJiLnR4dA==?=\"",
         "filename*=UTF-8''a%22b.txt"},
        // The second byte of a double-byte character stays in the name (0x5C is "\"); both
        // forms carry it as UTF-8, as a UTF-8 system sends the same name.
        {"Shift_JIS", "d/\x95\x5C.txt", "\r\n name=\"=?UTF-8?B?6KGoLnR4dA==?=\"",
         "filename*=UTF-8''%E8%A1%A8.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // The row's code page is in force for writing the file and assembling the mail.
        UseCodePage codepage(r.codepage);
        TempDir dir;
        const std::string path = dir.Write(r.path, "x");
        TNMSMTP client;
        client.PostMessage.Attachments.Add(path);
        client.AssembleMail();
        const std::string body = BodyOf(client);
        // find checks only these two header lines, wherever they are in the body.
        EXPECT_NE(body.find("Content-Type: application/octet-stream;" + r.type + "\r\n"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("Content-Disposition: attachment; " + r.disposition + "\r\n"),
                  std::string::npos)
            << body;
    }
}

TEST(Multipart, MissingAttachmentSendsNoCommand) {
    // The server expects greeting, HELO and QUIT only: a missing attachment must stop the send
    // before RSET or MAIL FROM.
    FakeSmtpServer server(Scenario(kGreet + kHelo + kQuit));
    // The folder does not exist, so the file cannot be opened.
    const std::string path = "/nonexistent-quillo-dir/report.pdf";
    std::string events;
    {
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        client.PostMessage.Attachments.Add(path);
        client.OnAttachmentNotFound = [&](const std::string& f) {
            events += "NotFound(" + f + ");";
        };
        client.OnEncodeStart = [&](const std::string&) { events += "Start;"; };
        client.OnSendStart = [&](TObject*) { events += "SendStart;"; };
        client.Connect();
        try {
            client.SendMail();
            ADD_FAILURE() << "SendMail passed";
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(client.Busy);
        // Unlike a successful send, the failure leaves the attachment list in place.
        EXPECT_EQ(client.PostMessage.Attachments.Count(), 1);
        client.Disconnect();
    }
    // Neither OnEncodeStart nor OnSendStart fired: the missing file is found before any encoding
    // or sending begins.
    EXPECT_EQ(events, "NotFound(" + path + ");");
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    EXPECT_EQ(server.Transcript(), "HELO me\r\nQUIT\r\n");
}

// An attachment cut short while it is encoded fails the writing, naming the file, instead of
// going out short; one over the limit fails the assembly, before any of it is read.
TEST(Multipart, AttachmentThatShrinksOrIsTooLarge) {
    TempDir dir;
    const std::string path = dir.Write("log.bin", std::string(300000, 'L'));
    TNMSMTP client;
    client.PostMessage.Attachments.Add(path);
    // Truncating in OnEncodeStart shrinks the file after AssembleMail has measured it at 300000
    // bytes, so the shortfall shows only when the data is read.
    client.OnEncodeStart = [&](const std::string&) { ::truncate(path.c_str(), 100000); };
    try {
        client.AssembleMail();
        TMemoryStream out;
        client.WriteData(out);
        ADD_FAILURE() << "a short attachment was taken as the file";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "File " + path + " ended after 100000 of its 300000 bytes");
    }
    // Cleared so that the file keeps its 100000 bytes for the size-limit checks.
    client.OnEncodeStart = nullptr;
    // One byte under the file's size, so the assembly refuses it.
    client.MaxAttachmentSize = 99999;
    try {
        client.AssembleMail();
        ADD_FAILURE() << "over the limit";
    } catch (const ETooLarge& e) {
        EXPECT_EQ(e.Message(), "File " + path + " is larger than 99999 bytes (max_size)");
    }
    // A limit equal to the size is accepted: the file may be exactly MaxAttachmentSize bytes.
    client.MaxAttachmentSize = 100000;
    EXPECT_NO_THROW(client.AssembleMail());
}

// A file that shrinks after it was measured is noticed only while it is sent, when most of
// the mail may be on the wire: the connection is dropped before the final ".", so the server
// discards what it got, and nothing more is said (a QUIT would only be more of the message).
TEST(Multipart, ShrinkingAttachmentIsNeverDelivered) {
    TempDir dir;
    const std::string path = dir.Write("log.bin", std::string(300000, 'L'));
    // The scenario ends at the 354 reply: the server expects neither the end of data nor a QUIT.
    FakeSmtpServer server(Scenario(kGreet + kHelo + R"(
        C: RSET
        S: 250 reset
        C: MAIL FROM:<me@example.com>
        S: 250 sender ok
        C: RCPT TO:<you@example.com>
        S: 250 recipient ok
        C: DATA
        S: 354 go ahead
    )"));
    {
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        client.PostMessage.Attachments.Add(path);
        // Shrinks the file after it was measured, when the send has already begun.
        client.OnEncodeStart = [&](const std::string&) { ::truncate(path.c_str(), 100000); };
        client.Connect();
        try {
            client.SendMail();
            ADD_FAILURE() << "a short attachment was sent";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "File " + path + " ended after 100000 of its 300000 bytes");
        }
        // The client has dropped the connection by itself by the time SendMail throws.
        EXPECT_FALSE(client.Connected);
        // Called on the already closed client; the transcript check below shows it sends nothing.
        client.QuitQuietly();
    }
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    EXPECT_TRUE(server.ClientClosed());
    const std::string sent = server.Transcript();
    const std::size_t data = sent.find("DATA\r\n");
    ASSERT_NE(data, std::string::npos);
    // No "\r\n.\r\n" after DATA: the message was never ended, so the server has nothing to
    // deliver.
    EXPECT_EQ(sent.find("\r\n.\r\n", data), std::string::npos);
    EXPECT_EQ(sent.find("QUIT"), std::string::npos);
}

} // namespace
} // namespace quillo::test

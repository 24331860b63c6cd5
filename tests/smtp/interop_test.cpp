// Interoperability with a real SMTP server (aiosmtpd on a loopback port); the received mail
// is read back with Python's email package.
#include "smtp/Nmsmtp.h"
#include "support/Bytes.h"
#include "support/Child.h"
#include "support/ReadMail.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace quillo::test {
namespace {

const std::string kHere = QUILLO_SMTP_TESTS_DIR;

TEST(SmtpInterop, RealServerReceivesWhatWasSent) {
    TempDir dir;
    const std::string store = dir / "store";
    std::filesystem::create_directories(store);
    // The sink is given the store directory and reports "ready <port>" on its first output line
    // once it listens.
    Child sink({"/usr/bin/python3", kHere + "/smtp_sink.py", store});
    ASSERT_TRUE(sink.Started());
    // Waits at most 15 seconds for that line; rfind with position 0 only checks that the line
    // starts with "ready ".
    const std::string ready = sink.ReadLine(std::chrono::seconds(15));
    ASSERT_EQ(ready.rfind("ready ", 0), 0u)
        << "aiosmtpd did not start (is python3-aiosmtpd installed?)";
    // Skips the six characters of "ready ", so "ready 8025" gives port 8025.
    const int port = std::stoi(ready.substr(6));

    // A file name that is not plain ASCII, and an attachment of several MiB.
    const std::string named = dir.Write("in/\xE5\xA0\xB1\xE5\x91\x8A 2026.txt", "report\n");
    // The 17 extra bytes keep the size off a whole MiB, so the attachment does not end on a round
    // boundary.
    const std::string large = dir.Write("in/large.bin", TestBytes(5 * 1024 * 1024 + 17));

    TNMSMTP client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.UserID = "quillo.test";
    client.TimeOut = 10000;
    client.Connect();

    TPostMessage& m = client.PostMessage;
    m.FromName = "Sender";
    m.FromAddress = "sender@example.com";
    m.ToAddress.Add("To Person <to@example.com>");
    m.ToCarbonCopy.Add("cc@example.com");
    m.ToBlindCarbonCopy.Add("hidden@example.com");
    m.Subject = "Plain mail";
    m.LocalProgram = "Quillo";
    m.Date = "Thu, 11 Dec 2026 09:05:03 +0900";
    // The body has a line starting with a dot and a lone dot; the expected text below shows both
    // arrive unchanged, so the transfer does not take them for the end of data.
    for (const char* line : {"first", ".dot line", ".", "", "last"})
        m.Body.Add(line);
    client.SendMail();

    m.ToAddress.Add("to@example.com");
    m.Subject = "With attachments";
    m.Body.Clear();
    m.Body.Add("see attached");
    m.Attachments.Add(named);
    m.Attachments.Add(large);
    client.SendMail();
    client.Disconnect();

    // Closing the sink's input lets it finish; its files are read only after it has exited.
    sink.CloseInput();
    EXPECT_TRUE(sink.WaitExit(std::chrono::seconds(15)));

    // The envelope file holds the sender, then each recipient in the order given; the blind copy
    // appears here but not in the header read below.
    EXPECT_EQ(dir.Read("store/1.env"),
              "sender@example.com\nto@example.com\ncc@example.com\nhidden@example.com\n");
    EXPECT_EQ(ReadMail({store + "/1.eml"}),
              "from Sender <sender@example.com>\n"
              "to to@example.com\n"
              "cc cc@example.com\n"
              "subject Plain mail\n"
              "defects 0\n"
              // The further CR LF after the header makes the text start with an empty line.
              "text text/plain us-ascii \\nfirst\\n.dot line\\n.\\n\\nlast\\n\n");

    EXPECT_EQ(dir.Read("store/2.env"), "sender@example.com\nto@example.com\n");
    const std::string second = ReadMail({store + "/2.eml", large});
    // ReadMail also digests the original file passed to it, after "file "; the attachment line
    // must end with the same digest, so the 5 MiB attachment arrives byte for byte.
    const std::string largeDigest = second.substr(second.rfind("file ") + 5);
    EXPECT_EQ(second, "from Sender <sender@example.com>\n"
                      "to to@example.com\n"
                      "subject With attachments\n"
                      "defects 0\n"
                      "multipart multipart/mixed\n"
                      "text text/plain us-ascii see attached\n"
                      "attachment application/octet-stream \xE5\xA0\xB1\xE5\x91\x8A 2026.txt 7 "
                      "331d26d6d8f862e46ba900811be8a7a1e4dbaa229b14c99becfd5e5151490d95\n"
                      "attachment application/octet-stream large.bin " +
                          largeDigest + "file " + largeDigest);
}

// A recipient the server refuses fails the mail for everyone: the accepted ones do not get a
// copy either, and the connection can carry the next mail.
TEST(SmtpInterop, RefusedRecipientMeansNobodyGetsTheMail) {
    TempDir dir;
    const std::string store = dir / "store";
    std::filesystem::create_directories(store);
    Child sink({"/usr/bin/python3", kHere + "/smtp_sink.py", store});
    ASSERT_TRUE(sink.Started());
    const std::string ready = sink.ReadLine(std::chrono::seconds(15));
    ASSERT_EQ(ready.rfind("ready ", 0), 0u)
        << "aiosmtpd did not start (is python3-aiosmtpd installed?)";

    TNMSMTP client;
    client.Host = "127.0.0.1";
    client.Port = std::stoi(ready.substr(6));
    // An empty UserID makes HELO carry the address literal instead of a name.
    client.UserID = "";
    client.TimeOut = 10000;
    client.Connect();
    TPostMessage& m = client.PostMessage;
    m.FromAddress = "sender@example.com";
    m.Subject = "Refused";
    m.Body.Add("text");
    // The sink refuses these two recipients: the one starting with "u" for good (550), the other
    // for now (450).
    for (const char* refused : {"unknown@example.com", "greylisted@example.com"}) {
        m.ToAddress.Clear();
        m.ToBlindCarbonCopy.Clear();
        m.ToAddress.Add("to@example.com");
        m.ToBlindCarbonCopy.Add(refused);
        // Each refusal is caught and the same connection is used again, which shows a refused mail
        // leaves it usable.
        try {
            client.SendMail();
            ADD_FAILURE() << refused << " was not refused";
        } catch (const ERecipientRefused& e) {
            EXPECT_EQ(e.Address, refused);
            EXPECT_EQ(e.Code, refused[0] == 'u' ? 550 : 450) << e.Message();
        }
    }
    m.ToBlindCarbonCopy.Clear();
    m.Subject = "Accepted";
    client.SendMail();
    client.Disconnect();
    sink.CloseInput();
    EXPECT_TRUE(sink.WaitExit(std::chrono::seconds(15)));

    EXPECT_EQ(dir.Read("store/1.env"), "sender@example.com\nto@example.com\n");
    EXPECT_NE(dir.Read("store/1.eml").find("Subject: Accepted"), std::string::npos);
    // No second stored mail means neither refused attempt delivered a copy to the accepted
    // recipient.
    EXPECT_FALSE(std::filesystem::exists(store + "/2.eml")) << "a refused mail was delivered";
}

} // namespace
} // namespace quillo::test

// Shared pieces of the SMTP client tests: a client pointed at a fake server, a standard
// message and the server steps of a standard dialogue.
#pragma once

#include "smtp/Nmsmtp.h"
#include "support/FakeSmtpServer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quillo::test {

// Bounded waits: a broken client ends a test in seconds, never hangs it.
inline void PointAt(TNMSMTP& Client, FakeSmtpServer& Server) {
    Client.Host = "127.0.0.1";
    Client.Port = Server.Port();
    Client.UserID = "me";
    Client.TimeOut = 5000;
}

// What WriteData writes after the header block of an assembled message. The size told in
// advance (for SIZE) must be the size written, in every test that looks at a body.
inline std::string BodyOf(TNMSMTP& Client) {
    TMemoryStream out;
    Client.WriteData(out);
    const std::string data(out.Memory(), static_cast<std::size_t>(out.Size()));
    EXPECT_EQ(Client.DataSize(), out.Size()) << "the size told before sending is not the size sent";
    const std::string header = Client.FinalHeader.Text() + "\r\n\r\n";
    EXPECT_EQ(data.substr(0, header.size()), header);
    return data.substr(header.size());
}

inline void FillMessage(TPostMessage& M) {
    M.FromName = "Me";
    M.FromAddress = "me@example.com";
    M.ToAddress.Add("you@example.com");
    M.Subject = "Hello";
    M.LocalProgram = "Quillo";
    M.Body.Add("hi");
}

// The header block and body of the standard message as they go out after DATA.
inline std::string StandardData() {
    return "From: Me<me@example.com>\r\n"
           "To: you@example.com\r\n"
           "Subject: Hello\r\n"
           "X-Mailer: Quillo\r\n"
           "Mime-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "\r\n"
           "hi\r\n"
           ".\r\n";
}

using Script = std::vector<Step>;

// Pieces of the standard dialogue as text scenario lines (FakeSmtpServer.h), to be joined
// with + and read with Scenario().
inline const std::string kGreet = "S: 220 fake ESMTP\n";
inline const std::string kHelo = "C: HELO me\nS: 250 fake\n";
inline const std::string kQuit = "C: QUIT\nS: 221 bye\n";
// The standard message accepted, from RSET to the end of data.
inline const std::string kMail = R"(
    C: RSET
    S: 250 reset
    C: MAIL FROM:<me@example.com>
    S: 250 sender ok
    C: RCPT TO:<you@example.com>
    S: 250 recipient ok
    C: DATA
    S: 354 go ahead
    D: *
    S: 250 queued
)";

inline std::string Concat(const std::vector<std::string>& Lines) {
    std::string out;
    for (const auto& l : Lines)
        out += l;
    return out;
}

} // namespace quillo::test

#include "app/ExitStatus.h"
#include "net/Psock.h"
#include "smtp/Nmsmtp.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace quillo {
namespace {

TEST(ExitStatus, WhereTheRunFailed) {
    struct Case {
        const char* Name;
        TRunStep Step;
        std::function<std::exception*()> Make;
        int Expected;
    } cases[] = {
        {"connect: HELO name refused locally", TRunStep::Connect,
         [] { return new EValueRefused("HELO name holds a line break"); }, 65},
        {"connect: greeting 554", TRunStep::Connect,
         [] { return new ERefusal(554, "554 go away\r\n"); }, 69},
        {"connect: greeting 421", TRunStep::Connect,
         [] { return new ERefusal(421, "421 busy\r\n"); }, 75},
        {"connect: HELO 550", TRunStep::Connect, [] { return new EHeloRefused(550); }, 69},
        {"connect: HELO 451", TRunStep::Connect, [] { return new EHeloRefused(451); }, 75},
        {"connect: refused", TRunStep::Connect,
         [] { return new ESockError("10061:Connection refused"); }, 75},
        {"connect: lookup timed out", TRunStep::Connect,
         [] { return new ELookupAborted("Host Lookup Timed Out"); }, 75},
        {"connect: timed out", TRunStep::Connect,
         [] { return new EAbortError("Socket readln aborted"); }, 75},
        {"send: no sender", TRunStep::SendMail, [] { return new EIncompleteHeader(); }, 78},
        {"send: attachment unreadable", TRunStep::SendMail, [] { return new EFOpenError("x"); },
         66},
        {"send: attachment over max_size", TRunStep::SendMail, [] { return new ETooLarge("x"); },
         65},
        {"send: attachment shrank", TRunStep::SendMail, [] { return new EReadError("x"); }, 74},
        {"send: address refused locally", TRunStep::SendMail,
         [] { return new EValueRefused("recipient holds a line break"); }, 65},
        {"send: MAIL FROM 553", TRunStep::SendMail,
         [] { return new ERefusal(553, "553 no such sender\r\n"); }, 69},
        {"send: DATA 452", TRunStep::SendMail, [] { return new ERefusal(452, "452 no room\r\n"); },
         75},
        {"send: recipient 550", TRunStep::SendMail,
         [] { return new ERecipientRefused(550, "550 unknown\r\n", "a@x"); }, 67},
        {"send: recipient 450", TRunStep::SendMail,
         [] { return new ERecipientRefused(450, "450 greylisted\r\n", "a@x"); }, 75},
        {"send: not an SMTP reply", TRunStep::SendMail,
         [] { return new EProtocolError("not an SMTP reply"); }, 69},
        {"connect: not an SMTP reply", TRunStep::Connect,
         [] { return new EProtocolError("not an SMTP reply"); }, 69},
        {"send: closed where a reply was due", TRunStep::SendMail,
         [] { return new EConnectionClosed(); }, 75},
        {"send: not connected", TRunStep::SendMail, [] { return new ENotConnected(); }, 75},
        {"send: connection reset", TRunStep::SendMail,
         [] { return new ESockError("10054:Connection reset by peer"); }, 75},
        {"disconnect: QUIT refused", TRunStep::Disconnect,
         [] { return new ERefusal(554, "554 no\r\n"); }, 76},
        {"disconnect: reset", TRunStep::Disconnect,
         [] { return new ESockError("10054:Connection reset by peer"); }, 76},
        {"unexpected failure while sending", TRunStep::SendMail,
         [] { return new std::runtime_error("?"); }, 75},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<std::exception> e(c.Make());
        EXPECT_EQ(ExitStatusFor(c.Step, *e), c.Expected) << c.Name;
    }
}

TEST(ExitStatus, SetupSessions) {
    EXPECT_EQ(SetupExitStatus(0, true), 0);
    EXPECT_EQ(SetupExitStatus(0, false), 0);
    EXPECT_EQ(SetupExitStatus(2, true), 64);
    EXPECT_EQ(SetupExitStatus(5, false), 64);
    EXPECT_EQ(SetupExitStatus(3, false), 78);
    EXPECT_EQ(SetupExitStatus(4, false), 78);
}

} // namespace
} // namespace quillo

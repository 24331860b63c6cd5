/*
 * These tests check how a failed run is turned into an outcome: ExitStatusFor maps the step where
 * the run failed and the exception thrown there to a process exit status, and JudgeFailure builds
 * a verdict that carries that status plus the reason text, the report kind, whether an error box
 * shows and whether the run ends. Each test walks a table of cases, builds each exception fresh,
 * passes it to the function under test, and tags every failed expectation with the case name. The
 * same exception type can land differently by step: a socket reset while sending gives 75, while
 * disconnecting 76.
 */
#include "app/ExitStatus.h"
#include "app/Settings.h"
#include "net/Psock.h"
#include "smtp/Nmsmtp.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace quillo {
namespace {

// In the rows, a 5xx reply code gives 69 (67 for a refused recipient) and a 4xx gives 75. Socket,
// lookup and time-out failures give 75, as does a host lookup whose last flag is true; with that
// flag false it gives 68. A refusal or socket failure at Disconnect gives 76. A type that is
// neither socket nor reply, such as std::runtime_error, gives 70 at every step.
TEST(ExitStatus, WhereTheRunFailed) {
    struct Case {
        const char* Name;
        TRunStep Step;
        // A factory rather than a stored exception, because exceptions of different types cannot
        // share one array element without slicing; the caller owns the returned pointer.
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
        // Only a socket failure asks for another try; a fault of the program does not.
        {"unexpected failure while sending", TRunStep::SendMail,
         [] { return new std::runtime_error("?"); }, 70},
        {"stream fault while sending", TRunStep::SendMail, [] { return new EStreamError("x"); },
         70},
        {"range error while connecting", TRunStep::Connect, [] { return new ERangeError(); }, 70},
        {"unknown socket failure", TRunStep::Connect, [] { return new ESockError("x"); }, 75},
        {"before: arguments", TRunStep::PreFlight, [] { return new EUsageError(2); }, 64},
        {"before: no host", TRunStep::PreFlight, [] { return new ENoHost("quillo.ini"); }, 78},
        {"before: -f apart", TRunStep::PreFlight, [] { return new EFileOptionApart("b"); }, 64},
        {"before: undecodable body", TRunStep::PreFlight, [] { return new EBodyUndecodable("x"); },
         65},
        {"connect: unknown host", TRunStep::Connect,
         [] { return new EHostNotFound("Null Remote Address", "not known", false); }, 68},
        {"connect: resolver busy", TRunStep::Connect,
         [] { return new EHostNotFound("Null Remote Address", "try again", true); }, 75},
        {"before: settings", TRunStep::PreFlight, [] { return new ESettingsError("x"); }, 78},
        {"before: charset", TRunStep::PreFlight, [] { return new ECharsetSetting("x"); }, 78},
        {"before: port", TRunStep::PreFlight, [] { return new EPortSetting("x"); }, 78},
        {"before: no attachment", TRunStep::PreFlight, [] { return new EAttachmentMissing("x"); },
         66},
        {"before: body file", TRunStep::PreFlight, [] { return new EFOpenError("x"); }, 66},
        {"before: envelope", TRunStep::PreFlight, [] { return new EValueRefused("x"); }, 65},
        {"dry run output", TRunStep::SendMail, [] { return new EOutputFailed("x"); }, 74},
        {"composing", TRunStep::Compose, [] { return new EConvertError("x"); }, 70},
        {"disconnect: program fault", TRunStep::Disconnect,
         [] { return new std::runtime_error("?"); }, 70},
    };
    for (const auto& c : cases) {
        // The unique_ptr frees each exception at the end of its iteration; deleting through
        // std::exception* works because its destructor is virtual. Passing *e keeps the dynamic
        // type, so ExitStatusFor sees, say, ERecipientRefused rather than a bare std::exception.
        const std::unique_ptr<std::exception> e(c.Make());
        // All rows run inside one test, so the case name is what tells a failing row apart in the
        // output.
        EXPECT_EQ(ExitStatusFor(c.Step, *e), c.Expected) << c.Name;
    }
}

// How each failure is shown besides its status: the same kind can end the run or leave the
// setup window to follow, with its own line or the error box alone.
TEST(ExitStatus, HowAFailureIsShown) {
    // JudgeFailure writes the client's Host and Port into its reasons, as in "connecting to
    // mail.example port 25 failed"; changing them here means changing the expected texts below.
    TNMSMTP client;
    client.Host = "mail.example";
    client.Port = 25;
    struct Case {
        const char* Name;
        TRunStep Step;
        std::function<std::exception*()> Make;
        // Compared exactly, not as a substring. In these rows an empty Reason always goes with
        // ErrorBox set: the box alone shows the failure, with no line of its own.
        const char* Reason;
        // The step whose report the failure belongs to, which need not be the step it happened in.
        // EPortSetting and EValueRefused at PreFlight report as Connect and SendMail, and usage or
        // no-host errors report as None.
        TFailureReport Report;
        bool ErrorBox;
        // False means the setup window follows instead of ending, as for a wrong argument count or
        // a program fault while sending.
        bool EndsRun;
    } cases[] = {
        {"wrong argument count", TRunStep::PreFlight, [] { return new EUsageError(1); },
         "1 argument given; a mail takes 3 or 4\nusage: quillo recipient subject body "
         "[attachment]\n       quillo recipient subject -f=file [attachment]",
         TFailureReport::None, false, false},
        {"no host: the run ends", TRunStep::PreFlight, [] { return new ENoHost("q.ini"); },
         "host is not set in q.ini; nothing was sent", TFailureReport::None, false, true},
        {"settings unreadable", TRunStep::PreFlight, [] { return new ESettingsError("bad"); }, "",
         TFailureReport::None, true, true},
        {"login keys contradict", TRunStep::Connect, [] { return new ESettingsError("bad"); },
         "quillo.ini: bad", TFailureReport::Connect, false, true},
        {"no attachment", TRunStep::PreFlight, [] { return new EAttachmentMissing("gone"); },
         "gone", TFailureReport::Attachment, false, true},
        {"no body file: the run ends", TRunStep::PreFlight,
         [] { return new EBodyFileError(EFOpenError("gone", "No such file"), "b.txt"); },
         "the body file b.txt cannot be read: No such file", TFailureReport::None, true, true},
        {"refused connection", TRunStep::Connect,
         [] { return new EConnectionFailed("Connection Failed", "Connection refused"); },
         "connecting to mail.example port 25 failed: Connection Failed (Connection refused)",
         TFailureReport::Connect, false, true},
        {"attachment unreadable in assembly", TRunStep::SendMail,
         [] { return new EFOpenError("gone"); }, "gone", TFailureReport::SendMail, false, true},
        {"envelope refused before connecting", TRunStep::PreFlight,
         [] { return new EValueRefused("bad"); }, "bad", TFailureReport::SendMail, false, true},
        {"port", TRunStep::PreFlight, [] { return new EPortSetting("port 0"); }, "port 0",
         TFailureReport::Connect, false, true},
        {"refused greeting", TRunStep::Connect, [] { return new ERefusal(554, "554 no"); },
         "the server mail.example port 25 refused the connection: 554 no", TFailureReport::Connect,
         false, true},
        {"QUIT lost", TRunStep::Disconnect, [] { return new ESockError("10054:reset"); },
         "the mail was accepted, but QUIT to mail.example port 25 failed: 10054:reset (do not "
         "send it again)",
         TFailureReport::Disconnect, false, true},
        {"not ours", TRunStep::SendMail, [] { return new std::runtime_error("?"); }, "",
         TFailureReport::None, true, false},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<std::exception> e(c.Make());
        // The same exception can be judged differently by step. ESettingsError at PreFlight shows
        // only the error box, but at Connect it gets the reason "quillo.ini: bad" and a Connect
        // report.
        const TFailureVerdict v = JudgeFailure(c.Step, *e, client);
        // Comparing against ExitStatusFor, rather than a number in the row, makes both tests fail
        // together if the verdict's status ever drifts from the table in the first test.
        EXPECT_EQ(v.Status, ExitStatusFor(c.Step, *e)) << c.Name;
        EXPECT_EQ(v.Reason, c.Reason) << c.Name;
        EXPECT_EQ(v.Report, c.Report) << c.Name;
        EXPECT_EQ(v.ErrorBox, c.ErrorBox) << c.Name;
        // EndsRun is checked last and on its own, because rows with the same Report and ErrorBox
        // still differ here, as the usage error and the no-host error do.
        EXPECT_EQ(v.EndsRun, c.EndsRun) << c.Name;
    }
}

} // namespace
} // namespace quillo

#include "app/ExitStatus.h"

#include "app/Help.h"
#include "app/OAuth2.h"
#include "app/Settings.h"
#include "net/Psock.h"
#include "net/TlsChannel.h"
#include "platform/Messages.h"
#include "smtp/Failures.h"
#include "smtp/Nmsmtp.h"
#include "smtp/Replies.h"
#include "smtp/ReplyReader.h"
#include "smtp/Submission.h"

#include <iterator>
#include <new>

namespace quillo {

namespace {

// What a reason is made of.
struct TFacts {
    TRunStep Step;
    const std::exception& Error;
    std::string Message;   // as the failure holds it
    std::string Printable; // the same, safe for a terminal
    const TNMSMTP& Client;
    std::string Server() const {
        return Format(Tr("%s port %s"), {Client.Host, std::to_string(Client.Port)});
    }
    bool TimedOut() const {
        return dynamic_cast<const ESockError*>(&Error) != nullptr && Client.TimedOut;
    }
    std::string Within() const {
        return Format(Tr(" within %s s (timeout in quillo.ini)"),
                      {std::to_string(Client.TimeOut / 1000)});
    }
};

// The designed report a row shows: the one of the step it failed at, or a fixed one.
enum class TShown { AsStep, None, Attachment, Connect, SendMail, Unconfirmed };

struct TRow {
    bool (*Matches)(TRunStep Step, const std::exception& Error);
    int (*Status)(const std::exception& Error);
    std::string (*Reason)(const TFacts& Facts);
    TShown Shown = TShown::AsStep;
    bool ErrorBox = false;
    bool EndsRun = true;
};

template <class T> bool Is(TRunStep, const std::exception& Error) {
    return dynamic_cast<const T*>(&Error) != nullptr;
}
template <class T> bool BeforeConnecting(TRunStep Step, const std::exception& Error) {
    return Step == TRunStep::PreFlight && Is<T>(Step, Error);
}
bool AtQuit(TRunStep Step, const std::exception& Error) {
    return Step == TRunStep::Disconnect && Is<Exception>(Step, Error);
}
bool InDialogue(TRunStep Step, const std::exception& Error) {
    return (Step == TRunStep::Connect || Step == TRunStep::SendMail) && Is<Exception>(Step, Error);
}
bool Anything(TRunStep, const std::exception&) {
    return true;
}

template <int N> int Fixed(const std::exception&) {
    return N;
}
// A 4xx is worth another try; the status for anything else is Permanent.
template <class T, int Permanent> int ByReply(const std::exception& Error) {
    return ReplyTransient(static_cast<const T&>(Error).Code) ? exTempFail : Permanent;
}
int LookupStatus(const std::exception& Error) {
    return static_cast<const EHostNotFound&>(Error).Temporary ? exTempFail : exNoHost;
}
int TlsStatus(const std::exception& Error) {
    return static_cast<const ETlsError&>(Error).Permanent() ? exUnavailable : exTempFail;
}

std::string Silent(const TFacts&) {
    return {};
}
std::string AsItSays(const TFacts& F) {
    return F.Message;
}
std::string Printed(const TFacts& F) {
    return F.Printable;
}
std::string FromSettings(const TFacts& F) {
    return "quillo.ini: " + F.Printable;
}
std::string FromServer(const TFacts& F) {
    return F.Server() + ": " + F.Printable;
}
std::string FromTls(const TFacts& F) {
    return Format(Tr("TLS with %s failed: %s"), {F.Server(), F.Printable});
}
std::string FromQuit(const TFacts& F) {
    return F.TimedOut()
               ? Format(Tr("the mail was accepted, but QUIT to %s failed: no answer%s (do not "
                           "send it again)"),
                        {F.Server(), F.Within()})
               : Format(Tr("the mail was accepted, but QUIT to %s failed: %s (do not send it "
                           "again)"),
                        {F.Server(), F.Printable});
}
std::string BodyLine(const TFacts& F) {
    return static_cast<const EBodyFileError&>(F.Error).Line;
}
std::string FromLookup(const TFacts& F) {
    const std::string& why = static_cast<const EHostNotFound&>(F.Error).Reason;
    return Format(Tr("the host %s (host in quillo.ini) cannot be found: %s"),
                  {Printable(F.Client.Host), why.empty() ? F.Printable : Printable(why)});
}
std::string FromSocket(const TFacts& F) {
    if (F.TimedOut())
        return Format(Tr("no answer from %s%s: %s"), {F.Server(), F.Within(), F.Printable});
    // A refusal keeps the designed text and adds the system's words.
    if (const auto* failed = dynamic_cast<const EConnectionFailed*>(&F.Error);
        failed && !failed->Reason.empty())
        return Format(Tr("connecting to %s failed: %s (%s)"),
                      {F.Server(), F.Printable, failed->Reason});
    return Format(F.Step == TRunStep::Connect ? Tr("connecting to %s failed: %s")
                                              : Tr("the connection to %s failed while sending: %s"),
                  {F.Server(), F.Printable});
}
std::string FromLostReply(const TFacts& F) {
    return "the whole message went to " + F.Server() + ", but " +
           (F.TimedOut() ? "no answer came" + F.Within() : "its answer was lost: " + F.Printable) +
           "; the server may already have the mail, and sending it again may deliver it twice";
}
std::string FromHelo(const TFacts& F) {
    const std::string& name = F.Client.UserID;
    const std::string reply = Printable(static_cast<const EHeloRefused&>(F.Error).Reply);
    return name.empty()
               ? Format(Tr("the server %s refused HELO with the address literal: %s"),
                        {F.Server(), reply})
               : Format(Tr("the server %s refused HELO %s: %s"), {F.Server(), name, reply});
}
std::string FromRecipient(const TFacts& F) {
    const std::string who = Printable(static_cast<const ERecipientRefused&>(F.Error).Address);
    // 421 refuses no recipient: the server is closing the session.
    if (static_cast<const ERecipientRefused&>(F.Error).Code == 421)
        return Format(Tr("the server %s closed the session at the recipient %s, so nobody was "
                         "sent the mail: %s"),
                      {F.Server(), who, F.Printable});
    return Format(Tr("the recipient %s was refused by %s, so nobody was sent the mail: %s"),
                  {who, F.Server(), F.Printable});
}
std::string FromStranger(const TFacts& F) {
    return Format(Tr("the server %s does not answer as an SMTP server: %s"),
                  {F.Server(), F.Printable});
}
std::string OutOfMemory(const TFacts& F) {
    const char* what = Tr("out of memory while preparing the mail");
    switch (F.Step) {
    case TRunStep::PreFlight:
        break;
    case TRunStep::Connect:
        what = Tr("out of memory while connecting");
        break;
    case TRunStep::Compose:
        what = Tr("out of memory while converting the text");
        break;
    case TRunStep::SendMail:
        what = Tr("out of memory while sending the mail");
        break;
    case TRunStep::Disconnect:
        what = Tr("out of memory while closing the connection");
        break;
    }
    return what;
}
std::string NoSender(const TFacts&) {
    return Tr("no sender address (address in quillo.ini)");
}
std::string FromRefusal(const TFacts& F) {
    return Format(F.Step == TRunStep::Connect ? Tr("the server %s refused the connection: %s")
                                              : Tr("the server %s refused the mail: %s"),
                  {F.Server(), F.Printable});
}

// First match wins, so a kind comes before the kinds it derives from. At QUIT the mail was
// accepted: whatever the row says, the status is 76 (unless the failure is not ours at all).
const TRow Rows[] = {
    // Nothing the user did was wrong: one line, no box, no setup window, no usage.
    {Is<std::bad_alloc>, Fixed<exSoftware>, OutOfMemory, TShown::None},
    // Before any connection. A wrong count opens the setup window after the usage; a send
    // start that cannot send ends.
    {Is<EUsageError>, Fixed<exUsage>, AsItSays, TShown::None, false, false},
    {Is<EFileOptionApart>, Fixed<exUsage>, AsItSays, TShown::None},
    {Is<ENoHost>, Fixed<exConfig>, AsItSays, TShown::None},
    {Is<EBodyUndecodable>, Fixed<exDataErr>, AsItSays, TShown::None},
    // Settings that cannot be read are shown in the error box alone.
    {BeforeConnecting<ESettingsError>, Fixed<exConfig>, Silent, TShown::None, true},
    {Is<ESettingsError>, Fixed<exConfig>, FromSettings},
    {Is<ECharsetSetting>, Fixed<exConfig>, AsItSays, TShown::None},
    {Is<EPortSetting>, Fixed<exConfig>, AsItSays, TShown::Connect},
    {Is<EAttachmentMissing>, Fixed<exNoInput>, AsItSays, TShown::Attachment},
    // A body file that cannot be opened: one line with the system's reason, the designed
    // error box on a desktop, and no setup window.
    {BeforeConnecting<EBodyFileError>, Fixed<exNoInput>, BodyLine, TShown::None, true},
    {BeforeConnecting<EFOpenError>, Fixed<exNoInput>, AsItSays, TShown::None, true, false},
    {BeforeConnecting<ETooLarge>, Fixed<exDataErr>, AsItSays, TShown::None, true},
    {BeforeConnecting<EReadError>, Fixed<exIoErr>, AsItSays, TShown::None, true},
    {BeforeConnecting<EValueRefused>, Fixed<exDataErr>, AsItSays, TShown::SendMail},
    {BeforeConnecting<EIncompleteHeader>, Fixed<exConfig>, NoSender, TShown::SendMail},
    {Is<EOutputFailed>, Fixed<exIoErr>, AsItSays, TShown::None},
    // TLS and login.
    {Is<ETlsError>, TlsStatus, FromTls},
    {Is<ENotOffered>, Fixed<exUnavailable>, FromServer},
    {Is<EAuthRefused>, ByReply<EAuthRefused, exNoPerm>, FromServer},
    {Is<EInsecureLogin>, Fixed<exConfig>, FromServer},
    {Is<EOAuth2Denied>, Fixed<exNoPerm>, Printed},
    {Is<EOAuth2Unreachable>, Fixed<exTempFail>, Printed},
    {AtQuit, Fixed<exProtocol>, FromQuit},
    // A name the resolver does not know will not be found later either.
    {Is<EHostNotFound>, LookupStatus, FromLookup},
    // No connection, a lost or timed-out one: try again later. After the whole message the
    // server may have it already: still 75, since a mail lost is worse than one sent twice.
    {Is<EDataReplyLost>, Fixed<exTempFail>, FromLostReply, TShown::Unconfirmed},
    {Is<ESockError>, Fixed<exTempFail>, FromSocket},
    {Is<EHeloRefused>, ByReply<EHeloRefused, exUnavailable>, FromHelo},
    // The server took nobody's copy: a recipient refused for good is the user's to fix.
    {Is<ERecipientRefused>, ByReply<ERecipientRefused, exNoUser>, FromRecipient},
    // A peer that does not speak SMTP will not take the mail later either.
    {Is<EProtocolError>, Fixed<exUnavailable>, FromStranger},
    {Is<EIncompleteHeader>, Fixed<exConfig>, NoSender},
    {Is<ERefusal>, ByReply<ERefusal, exUnavailable>, FromRefusal},
    {Is<EValueRefused>, Fixed<exDataErr>, Printed},
    {Is<EFOpenError>, Fixed<exNoInput>, Printed},
    {Is<ETooLarge>, Fixed<exDataErr>, Printed},
    {Is<EReadError>, Fixed<exIoErr>, Printed},
    {Is<ENotConnected>, Fixed<exTempFail>, Printed},
    // A fault of the program, not of the network: retrying would not help.
    {InDialogue, Fixed<exSoftware>, Printed},
    {Anything, Fixed<exSoftware>, Silent, TShown::None, true, false},
};

const TRow& RowFor(TRunStep Step, const std::exception& Error) {
    for (const TRow& row : Rows)
        if (row.Matches(Step, Error)) return row;
    return *std::prev(std::end(Rows));
}

int StatusOf(const TRow& Row, TRunStep Step, const std::exception& Error) {
    if (Step == TRunStep::Disconnect && !Row.ErrorBox) return exProtocol;
    return Row.Status(Error);
}

TFailureReport ReportOf(TShown Shown, TRunStep Step) {
    switch (Shown) {
    case TShown::None:
        return TFailureReport::None;
    case TShown::Attachment:
        return TFailureReport::Attachment;
    case TShown::Connect:
        return TFailureReport::Connect;
    case TShown::SendMail:
        return TFailureReport::SendMail;
    case TShown::Unconfirmed:
        return TFailureReport::Unconfirmed;
    case TShown::AsStep:
        break;
    }
    switch (Step) {
    case TRunStep::Connect:
        return TFailureReport::Connect;
    case TRunStep::SendMail:
        return TFailureReport::SendMail;
    case TRunStep::Disconnect:
        return TFailureReport::Disconnect;
    case TRunStep::PreFlight:
    case TRunStep::Compose:
        break;
    }
    return TFailureReport::None;
}

} // namespace

EUsageError::EUsageError(int Count)
    : Exception(Format(Count == 1 ? Tr("1 argument given; a mail takes 3 or 4")
                                  : Tr("%s arguments given; a mail takes 3 or 4"),
                       {std::to_string(Count)}) +
                "\n" + std::string(UsageText).substr(0, std::string_view(UsageText).size() - 1)) {}

TFailureVerdict JudgeFailure(TRunStep Step, const std::exception& Error, const TNMSMTP& Client) {
    const TRow& row = RowFor(Step, Error);
    const auto* ex = dynamic_cast<const Exception*>(&Error);
    std::string message = ex ? ex->Message() : std::string(Error.what());
    const TFacts facts{Step, Error, message, Printable(message), Client};
    TFailureVerdict v;
    v.Status = StatusOf(row, Step, Error);
    v.Reason = row.Reason(facts);
    v.Report = ReportOf(row.Shown, Step);
    v.ErrorBox = row.ErrorBox;
    v.EndsRun = row.EndsRun;
    return v;
}

int ExitStatusFor(TRunStep Step, const std::exception& Error) {
    return StatusOf(RowFor(Step, Error), Step, Error);
}

std::string ConnectFailureHints(const std::exception& Error, const std::string& Host, int Port,
                                const TSubmission& Submission) {
    std::string notes;
    const auto* sock = dynamic_cast<const ESockError*>(&Error);
    const bool noConnection = dynamic_cast<const EConnectionFailed*>(&Error) != nullptr;
    if (noConnection && (Port & 0xFFFF) == 25 && !IsLoopbackHost(Host))
        notes += std::string("quillo: ") +
                 Tr("hint: many providers block port 25; their submission port 587 with "
                    "tls=starttls and auth is the usual way") +
                 "\n";
    const int port = Port & 0xFFFF;
    const bool handshakeOrGreeting = sock != nullptr && !noConnection;
    if (handshakeOrGreeting && port == 465 && Submission.Tls != TTlsMode::Implicit)
        notes += std::string("quillo: ") +
                 Tr("hint: port 465 speaks TLS from the first byte; set tls=implicit") + "\n";
    if (handshakeOrGreeting && port == 587 && Submission.Tls == TTlsMode::Implicit)
        notes += std::string("quillo: ") +
                 Tr("hint: port 587 starts in plain text; set tls=starttls") + "\n";
    return notes;
}

} // namespace quillo

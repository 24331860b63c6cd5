/*
 * Turns the exception that ended a run into the one line written to stderr. The wording is chosen
 * by the exception's dynamic type, tested in a fixed order, and by the step that failed. The
 * client supplies the host, port, time-out and HELO name quoted in the line.
 */
#include "app/Reason.h"

#include "app/Main.h"
#include "app/SubmissionSettings.h"
#include "net/Psock.h"
#include "net/TlsChannel.h"
#include "platform/Exceptions.h"
#include "smtp/Failures.h"
#include "smtp/Nmsmtp.h"
#include "smtp/ReplyReader.h"

namespace quillo {

std::string FailureReason(TRunStep Step, const std::exception& Error, const TNMSMTP& Client) {
    const auto* ex = dynamic_cast<const Exception*>(&Error);
    const std::string message = Printable(ex ? ex->Message() : std::string(Error.what()));
    const std::string server = Client.Host + " port " + std::to_string(Client.Port);

    // The tests run in order and the first match wins, so a type tested further down only receives
    // errors that no earlier test caught.
    if (dynamic_cast<const ESettingsError*>(&Error)) return "quillo.ini: " + message;
    if (dynamic_cast<const ETlsError*>(&Error)) return "TLS with " + server + " failed: " + message;
    if (dynamic_cast<const ENotOffered*>(&Error) || dynamic_cast<const EAuthRefused*>(&Error) ||
        dynamic_cast<const EInsecureLogin*>(&Error))
        return server + ": " + message;
    // A socket error counts as a time-out only when the client also recorded one; the time-out
    // shown is TimeOut divided by 1000, given in seconds.
    const bool timedOut = dynamic_cast<const ESockError*>(&Error) && Client.TimedOut;
    const std::string within =
        " within " + std::to_string(Client.TimeOut / 1000) + " s (timeout in quillo.ini)";
    // A failure while disconnecting comes after the mail was accepted, so whatever the error type,
    // the line warns against sending it again.
    if (Step == TRunStep::Disconnect)
        return "the mail was accepted, but QUIT to " + server + " failed" +
               (timedOut ? ": no answer" + within : ": " + message) + " (do not send it again)";
    if (dynamic_cast<const ESockError*>(&Error)) {
        if (timedOut) return "no answer from " + server + within + ": " + message;
        return (Step == TRunStep::Connect
                    ? "connecting to " + server + " failed: "
                    : "the connection to " + server + " failed while sending: ") +
               message;
    }
    if (const auto* helo = dynamic_cast<const EHeloRefused*>(&Error))
        return "the server " + server + " refused HELO " +
               (Client.UserID.empty() ? "with the address literal" : Client.UserID) + ": " +
               Printable(helo->Reply);
    if (const auto* rcpt = dynamic_cast<const ERecipientRefused*>(&Error))
        return "the recipient " + Printable(rcpt->Address) + " was refused by " + server +
               ", so nobody was sent the mail: " + message;
    if (dynamic_cast<const EProtocolError*>(&Error))
        return "the server " + server + " does not answer as an SMTP server: " + message;
    if (dynamic_cast<const EIncompleteHeader*>(&Error))
        return "no sender address (address in quillo.ini)";
    if (dynamic_cast<const ERefusal*>(&Error))
        return "the server " + server +
               (Step == TRunStep::Connect ? " refused the connection: " : " refused the mail: ") +
               message;
    // Any error matching none of the tests gives its printable message alone.
    return message;
}

} // namespace quillo

#include "app/Reason.h"

#include "app/Main.h"
#include "app/SubmissionSettings.h"
#include "net/Psock.h"
#include "net/TlsChannel.h"
#include "platform/Exceptions.h"
#include "smtp/Nmsmtp.h"
#include "smtp/ReplyReader.h"

namespace quillo {

std::string FailureReason(TRunStep Step, const std::exception& Error, const TNMSMTP& Client) {
    const auto* ex = dynamic_cast<const Exception*>(&Error);
    const std::string message = Printable(ex ? ex->Message() : std::string(Error.what()));
    const std::string server = Client.Host + " port " + std::to_string(Client.Port);
    const bool transport = dynamic_cast<const ESockError*>(&Error) != nullptr;
    if (transport && Client.TimedOut)
        return "no answer from " + server + " within " + std::to_string(Client.TimeOut / 1000) +
               " s (timeout in quillo.ini): " + message;

    if (Step == TRunStep::Connect) {
        if (dynamic_cast<const ESettingsError*>(&Error)) return "quillo.ini: " + message;
        if (dynamic_cast<const ETlsError*>(&Error))
            return "TLS with " + server + " failed: " + message;
        if (dynamic_cast<const ENotOffered*>(&Error) || dynamic_cast<const EAuthRefused*>(&Error) ||
            dynamic_cast<const EInsecureLogin*>(&Error))
            return server + ": " + message;
        if (transport) return "connecting to " + server + " failed: " + message;
        return "the server " + server + " refused the connection: " + message;
    }
    if (Step == TRunStep::SendMail) {
        if (transport) return "the connection to " + server + " failed while sending: " + message;
        return "sending failed: " + message;
    }
    return "the mail was accepted, but QUIT failed (do not send it again): " + message;
}

} // namespace quillo

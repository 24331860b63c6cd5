#include "app/Reason.h"

#include "net/Psock.h"
#include "platform/Exceptions.h"
#include "smtp/Nmsmtp.h"

namespace quillo {

std::string OneLine(std::string_view Text) {
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
        Text.remove_suffix(1);
    std::string out(Text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string FailureReason(TRunStep Step, const std::exception& Error, const TNMSMTP& Client) {
    const auto* ex = dynamic_cast<const Exception*>(&Error);
    const std::string message = OneLine(ex ? ex->Message() : std::string(Error.what()));
    const std::string server = Client.Host + " port " + std::to_string(Client.Port);
    const bool transport = dynamic_cast<const ESockError*>(&Error) != nullptr;
    if (transport && Client.TimedOut)
        return "no answer from " + server + " within " + std::to_string(Client.TimeOut / 1000) +
               " s (timeout in quillo.ini): " + message;

    switch (Step) {
    case TRunStep::Attachment:
    case TRunStep::BodyFile:
        return message;
    case TRunStep::Connect:
        if (transport) return "connecting to " + server + " failed: " + message;
        return "the server " + server + " refused the connection: " + message;
    case TRunStep::SendMail:
        if (transport) return "the connection to " + server + " failed while sending: " + message;
        return "sending failed: " + message;
    case TRunStep::Disconnect:
        return "the mail was accepted, but QUIT failed (do not send it again): " + message;
    }
    return message;
}

} // namespace quillo

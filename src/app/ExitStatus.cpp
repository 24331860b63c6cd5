#include "app/ExitStatus.h"

#include "app/Main.h"
#include "app/SubmissionSettings.h"
#include "net/TlsChannel.h"
#include "platform/Exceptions.h"
#include "smtp/Failures.h"
#include "smtp/Replies.h"

namespace quillo {

int ExitStatusFor(TRunStep Step, const std::exception& Error) {
    // The mail was accepted before QUIT failed: whatever went wrong, it must not be sent again.
    if (Step == TRunStep::Disconnect) return exProtocol;
    if (dynamic_cast<const EValueRefused*>(&Error)) return exDataErr;
    if (dynamic_cast<const EFOpenError*>(&Error)) return exNoInput;
    if (dynamic_cast<const ETooLarge*>(&Error)) return exDataErr;
    if (dynamic_cast<const EReadError*>(&Error)) return exIoErr;
    if (dynamic_cast<const EIncompleteHeader*>(&Error)) return exConfig;
    if (dynamic_cast<const ESettingsError*>(&Error)) return exConfig;
    if (dynamic_cast<const EInsecureLogin*>(&Error)) return exConfig;
    if (dynamic_cast<const ENotOffered*>(&Error)) return exUnavailable;
    if (const auto* tls = dynamic_cast<const ETlsError*>(&Error))
        return tls->Permanent() ? exUnavailable : exTempFail;
    if (const auto* login = dynamic_cast<const EAuthRefused*>(&Error))
        return ReplyTransient(login->Code) ? exTempFail : exNoPerm;
    // The server took nobody's copy: a recipient refused for good is the user's to fix.
    if (const auto* refused = dynamic_cast<const ERecipientRefused*>(&Error))
        return ReplyTransient(refused->Code) ? exTempFail : exNoUser;
    // A peer that does not speak SMTP will not take the mail later either.
    if (dynamic_cast<const EProtocolError*>(&Error)) return exUnavailable;
    if (const auto* refusal = dynamic_cast<const ERefusal*>(&Error))
        return ReplyTransient(refusal->Code) ? exTempFail : exUnavailable;
    // No connection, a lost or timed-out one, or anything else on the way: try again later.
    return exTempFail;
}

int SetupExitStatus(int ParamCount, bool HostConfigured) {
    if (ParamCount == 0) return exOk;
    if (ParamCount != 3 && ParamCount != 4) return exUsage;
    return HostConfigured ? exOk : exConfig;
}

} // namespace quillo

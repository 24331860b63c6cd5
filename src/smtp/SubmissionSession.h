// The submission session: EHLO, STARTTLS and AUTH in place of HELO. It drives the client
// through a few calls (one command and its reply, one credential line, TLS on the
// connection), so the dialogue's words live here and the wire stays the client's.
#pragma once

#include "platform/Secret.h"
#include "smtp/ReplyReader.h"
#include "smtp/Submission.h"

#include <string>

namespace quillo {

// What a session needs of the client.
class TSubmissionClient {
public:
    virtual ~TSubmissionClient() = default;
    // Sends Command and reads its whole reply.
    virtual TReply Exchange(const std::string& Command) = 0;
    // Sends Line, a credential, and reads its reply; the trace shows Shown and "<hidden>".
    virtual TReply ExchangeSecret(const TSecret& Line, const std::string& Shown) = 0;
    // Turns the connection into a TLS session with the settings' verification.
    virtual void StartSecure() = 0;
    // Closes the connection without another word.
    virtual void Drop() = 0;
    virtual bool Encrypted() const = 0;
    virtual bool PeerIsLoopback() const = 0;
    // This end's address as text, for the EHLO name's address literal.
    virtual std::string LocalAddress() const = 0;
};

class TSubmissionSession {
public:
    TSubmissionSession(TSubmissionClient& Client, TSubmission& Settings)
        : client_(Client), settings_(Settings) {}
    // EHLO, STARTTLS when asked for (and EHLO again after it), then the login. False when the
    // server refused EHLO and HELO may be tried instead. Raises ERefusal, ENotOffered (the
    // connection is closed without another plain word when STARTTLS is missing),
    // EInsecureLogin, EAuthRefused, and the client's failures. The password is cleared once
    // the login has used it.
    bool Run();
    // What the server's last EHLO reply offered, once Run has passed it.
    TEhloReply Offered;

private:
    void Authenticate(const TEhloReply& Offer);
    // AUTH Mechanism with its initial response on the same line, or, when that line would be
    // longer than AuthLineLimit, alone and the response after the server's 334.
    TReply SendInitialResponse(const char* Mechanism, const TSecret& Response);

    TSubmissionClient& client_;
    TSubmission& settings_;
};

} // namespace quillo

#include "smtp/SubmissionSession.h"

#include "platform/Base64.h"
#include "smtp/Address.h"

#include <string_view>

namespace quillo {

namespace {

// Base64 of credentials, made in memory reserved beforehand so no copy is left behind.
TSecret Base64Of(std::string_view Raw) {
    TSecret out;
    out.Reserve(Base64Length(Raw.size()));
    AppendBase64(Raw, out.Value());
    return out;
}

std::string WithoutLineEnd(std::string Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    return Line;
}

bool Completed(const TReply& Reply) {
    return Reply.Code >= 200 && Reply.Code < 300;
}

} // namespace

bool TSubmissionSession::Run() {
    std::string name = settings_.HeloName;
    if (name.empty()) name = DefaultEhloName(client_.LocalAddress());
    if (HoldsLineBreakOrNul(name))
        throw EValueRefused("The EHLO name (helo_name) contains a CR, LF or NUL character");

    TReply reply = client_.Exchange("EHLO " + name);
    const bool plainGreeting =
        settings_.Tls == TTlsMode::Off && settings_.Auth == TAuthMechanism::None;
    if (plainGreeting && (reply.Code == 500 || reply.Code == 502)) return false;
    if (!Completed(reply)) throw ERefusal(reply.Code, WithoutLineEnd(reply.Last()));
    TEhloReply offer = ParseEhloReply(reply.Lines);

    if (settings_.Tls == TTlsMode::StartTls) {
        // Fail closed: no other word goes out in plain text, not even QUIT.
        if (!offer.StartTls) {
            client_.Drop();
            throw ENotOffered("the server does not offer STARTTLS");
        }
        reply = client_.Exchange("STARTTLS");
        if (reply.Code != 220) {
            const std::string refusal = WithoutLineEnd(reply.Last());
            client_.Drop();
            throw ERefusal(reply.Code, refusal);
        }
        client_.StartSecure();
        // What the server said before TLS may have been forged: ask again.
        reply = client_.Exchange("EHLO " + name);
        if (!Completed(reply)) throw ERefusal(reply.Code, WithoutLineEnd(reply.Last()));
        offer = ParseEhloReply(reply.Lines);
    }
    Offered = offer;
    if (settings_.Auth != TAuthMechanism::None) Authenticate(offer);
    return true;
}

TReply TSubmissionSession::SendInitialResponse(const char* Mechanism, const TSecret& Response) {
    const std::string command = std::string("AUTH ") + Mechanism;
    const std::size_t lineLength = command.size() + 1 + Response.Value().size() + 2;
    if (lineLength <= AuthLineLimit) {
        TSecret line;
        line.Reserve(lineLength);
        line.Append(command);
        line.Append(" ");
        line.Append(Response.Value());
        return client_.ExchangeSecret(line, command + " ");
    }
    TReply reply = client_.Exchange(command);
    if (reply.Code == 334) reply = client_.ExchangeSecret(Response, "");
    return reply;
}

void TSubmissionSession::Authenticate(const TEhloReply& Offer) {
    TAuthMechanism mechanism = settings_.Auth;
    if (mechanism == TAuthMechanism::Auto) {
        if (Offer.Offers("PLAIN"))
            mechanism = TAuthMechanism::Plain;
        else if (Offer.Offers("LOGIN"))
            mechanism = TAuthMechanism::Login;
        else
            throw ENotOffered("the server offers neither AUTH PLAIN nor AUTH LOGIN");
    } else if (!Offer.Offers(MechanismName(mechanism))) {
        throw ENotOffered(std::string("the server does not offer AUTH ") +
                          MechanismName(mechanism));
    }
    if (!client_.Encrypted() && !client_.PeerIsLoopback())
        throw EInsecureLogin("login refused: the connection is not encrypted");

    // Used once: the secret does not stay in memory for the rest of the run.
    struct TClearAfterUse {
        TSecret& Secret;
        ~TClearAfterUse() { Secret.Clear(); }
    } clearAfterUse{settings_.Password};
    const std::string& login = settings_.Login;
    const std::string& secret = settings_.Password.Value();
    TReply reply;
    switch (mechanism) {
    case TAuthMechanism::Plain: {
        TSecret raw;
        raw.Reserve(login.size() + secret.size() + 2);
        raw.Append(std::string_view("\0", 1));
        raw.Append(login);
        raw.Append(std::string_view("\0", 1));
        raw.Append(secret);
        reply = SendInitialResponse("PLAIN", Base64Of(raw.Value()));
        break;
    }
    case TAuthMechanism::Login:
        reply = client_.Exchange("AUTH LOGIN");
        if (reply.Code == 334) reply = client_.ExchangeSecret(Base64Of(login), "");
        if (reply.Code == 334) reply = client_.ExchangeSecret(Base64Of(secret), "");
        break;
    case TAuthMechanism::XOAuth2: {
        TSecret raw(std::string("user="));
        raw.Reserve(login.size() + secret.size() + 24);
        raw.Append(login);
        raw.Append("\x01"
                   "auth=Bearer ");
        raw.Append(secret);
        raw.Append("\x01\x01");
        reply = SendInitialResponse("XOAUTH2", Base64Of(raw.Value()));
        // A refused token comes back as a challenge holding the error; an empty answer
        // ends the exchange with the final reply.
        if (reply.Code == 334) reply = client_.Exchange("");
        break;
    }
    case TAuthMechanism::None:
    case TAuthMechanism::Auto:
        return;
    }
    if (reply.Code == 235) return;
    const std::string refusal = WithoutLineEnd(reply.Last());
    if (reply.Code == 334) {
        // The server wants more than the mechanism has: cancel the exchange.
        client_.Exchange("*");
        throw EAuthRefused(535, "login failed: " + refusal);
    }
    // Anything but a 4xx is a refusal for good: the same credentials will not do next time.
    throw EAuthRefused(reply.Code >= 400 && reply.Code < 500 ? reply.Code : 535,
                       "login refused: " + refusal);
}

} // namespace quillo

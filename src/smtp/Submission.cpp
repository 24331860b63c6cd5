#include "smtp/Submission.h"

#include "net/TlsChannel.h"
#include "net/Trace.h"
#include "platform/Base64.h"
#include "smtp/Nmsmtp.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

namespace quillo {

namespace {

std::string Upper(std::string_view Text) {
    std::string out(Text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The reply line's text after the code and its separator, without the line end.
std::string_view ReplyText(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    return Line.size() > 4 ? Line.substr(4) : std::string_view();
}

std::vector<std::string_view> Words(std::string_view Text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < Text.size()) {
        while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < Text.size() && Text[j] != ' ' && Text[j] != '\t')
            ++j;
        if (j > i) words.push_back(Text.substr(i, j - i));
        i = j;
    }
    return words;
}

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

} // namespace

bool TEhloReply::Offers(std::string_view Mechanism) const {
    const std::string wanted = Upper(Mechanism);
    return std::find(AuthMechanisms.begin(), AuthMechanisms.end(), wanted) != AuthMechanisms.end();
}

TEhloReply ParseEhloReply(const std::vector<std::string>& Lines) {
    TEhloReply reply;
    for (std::size_t i = 1; i < Lines.size(); ++i) {
        const std::vector<std::string_view> words = Words(ReplyText(Lines[i]));
        if (words.empty()) continue;
        std::string keyword = Upper(words[0]);
        std::vector<std::string_view> mechanisms(words.begin() + 1, words.end());
        // Old servers write "AUTH=LOGIN PLAIN".
        if (keyword.rfind("AUTH=", 0) == 0) {
            mechanisms.insert(mechanisms.begin(), words[0].substr(5));
            keyword = "AUTH";
        }
        if (keyword == "STARTTLS") {
            reply.StartTls = true;
        } else if (keyword == "AUTH") {
            for (const std::string_view mechanism : mechanisms)
                if (!mechanism.empty() && !reply.Offers(mechanism))
                    reply.AuthMechanisms.push_back(Upper(mechanism));
        } else if (keyword == "SIZE") {
            std::int64_t limit = 0;
            if (words.size() > 1) {
                for (char c : words[1]) {
                    if (c < '0' || c > '9' || limit > (INT64_MAX - 9) / 10) {
                        limit = 0;
                        break;
                    }
                    limit = limit * 10 + (c - '0');
                }
            }
            reply.Size = limit;
        }
    }
    return reply;
}

std::string DefaultEhloName(const std::string& LocalAddress) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 &&
        std::string_view(name).find('.') != std::string_view::npos)
        return name;
    return "[" + LocalAddress + "]";
}

const char* MechanismName(TAuthMechanism Mechanism) {
    switch (Mechanism) {
    case TAuthMechanism::Plain:
        return "PLAIN";
    case TAuthMechanism::Login:
        return "LOGIN";
    case TAuthMechanism::XOAuth2:
        return "XOAUTH2";
    case TAuthMechanism::Auto:
        return "auto";
    case TAuthMechanism::None:
        break;
    }
    return "none";
}

// ---------------------------------------------------------------------------------------
// The client's side

std::vector<std::string> TNMSMTP::Exchange(const std::string& Command) {
    ReplyNumber = 0;
    Writeln(Command);
    const std::string what = Command.substr(0, Command.find(' '));
    TReply reply = ReadReply(what.empty() ? "the login" : what);
    ReplyNumber = static_cast<std::int16_t>(reply.Code);
    LastReply = reply.Last();
    StatusMessage(StatusReply, LastReply);
    return std::move(reply.Lines);
}

std::vector<std::string> TNMSMTP::ExchangeSecret(const TSecret& Line, const std::string& Shown) {
    ReplyNumber = 0;
    if (Trace()) Trace()->Client(Shown + "<hidden>\r\n");
    TSecret text;
    text.Reserve(Line.Value().size() + 2);
    text.Append(Line.Value());
    text.Append("\r\n");
    // Straight from the secret's memory: no copy in the work area, and no length limit but
    // the secret's own.
    SendBuffer(text.Value().data(), text.Value().size());
    TReply reply = ReadReply("AUTH");
    ReplyNumber = static_cast<std::int16_t>(reply.Code);
    LastReply = reply.Last();
    StatusMessage(StatusReply, LastReply);
    return std::move(reply.Lines);
}

void TNMSMTP::ExchangeInitialResponse(const char* Mechanism, const TSecret& Response) {
    const std::string command = std::string("AUTH ") + Mechanism;
    const std::size_t lineLength = command.size() + 1 + Response.Value().size() + 2;
    if (lineLength <= AuthLineLimit) {
        TSecret line;
        line.Reserve(lineLength);
        line.Append(command);
        line.Append(" ");
        line.Append(Response.Value());
        ExchangeSecret(line, command + " ");
        return;
    }
    Exchange(command);
    if (ReplyNumber == 334) ExchangeSecret(Response, "");
}

void TNMSMTP::StartSecure() {
    TTlsOptions options;
    options.Verify = Submission.TlsVerify;
    options.CaFile = Submission.TlsCaFile;
    options.Peer = std::string(Host.c_str());
    StartTls(options);
}

bool TNMSMTP::Submit() {
    std::string name = Submission.HeloName;
    if (name.empty()) name = DefaultEhloName(LocalAddress());
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw EValueRefused("The EHLO name (helo_name) contains a CR, LF or NUL character");

    std::vector<std::string> reply = Exchange("EHLO " + name);
    const bool plainGreeting =
        Submission.Tls == TTlsMode::Off && Submission.Auth == TAuthMechanism::None;
    if (plainGreeting && (ReplyNumber == 500 || ReplyNumber == 502)) return false;
    if (ReplyNumber < 200 || ReplyNumber >= 300)
        throw ERefusal(ReplyNumber, WithoutLineEnd(LastReply));
    TEhloReply offer = ParseEhloReply(reply);

    if (Submission.Tls == TTlsMode::StartTls) {
        // Fail closed: no other word goes out in plain text, not even QUIT.
        if (!offer.StartTls) {
            TPowersock::Disconnect();
            throw ENotOffered("the server does not offer STARTTLS");
        }
        Exchange("STARTTLS");
        if (ReplyNumber != 220) {
            const std::string refusal = WithoutLineEnd(LastReply);
            TPowersock::Disconnect();
            throw ERefusal(ReplyNumber, refusal);
        }
        StartSecure();
        // What the server said before TLS may have been forged: ask again.
        reply = Exchange("EHLO " + name);
        if (ReplyNumber < 200 || ReplyNumber >= 300)
            throw ERefusal(ReplyNumber, WithoutLineEnd(LastReply));
        offer = ParseEhloReply(reply);
    }
    if (Submission.Auth != TAuthMechanism::None) Authenticate(offer);
    return true;
}

void TNMSMTP::Authenticate(const TEhloReply& Offer) {
    TAuthMechanism mechanism = Submission.Auth;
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
    if (Tls() == nullptr && !PeerIsLoopback())
        throw EInsecureLogin("login refused: the connection is not encrypted");

    // Used once: the secret does not stay in memory for the rest of the run.
    struct TClearAfterUse {
        TSecret& Secret;
        ~TClearAfterUse() { Secret.Clear(); }
    } clearAfterUse{Submission.Password};
    const std::string& login = Submission.Login;
    const std::string& secret = Submission.Password.Value();
    switch (mechanism) {
    case TAuthMechanism::Plain: {
        TSecret raw;
        raw.Reserve(login.size() + secret.size() + 2);
        raw.Append(std::string_view("\0", 1));
        raw.Append(login);
        raw.Append(std::string_view("\0", 1));
        raw.Append(secret);
        ExchangeInitialResponse("PLAIN", Base64Of(raw.Value()));
        break;
    }
    case TAuthMechanism::Login:
        Exchange("AUTH LOGIN");
        if (ReplyNumber == 334) ExchangeSecret(Base64Of(login), "");
        if (ReplyNumber == 334) ExchangeSecret(Base64Of(secret), "");
        break;
    case TAuthMechanism::XOAuth2: {
        TSecret raw(std::string("user="));
        raw.Reserve(login.size() + secret.size() + 24);
        raw.Append(login);
        raw.Append("\x01"
                   "auth=Bearer ");
        raw.Append(secret);
        raw.Append("\x01\x01");
        ExchangeInitialResponse("XOAUTH2", Base64Of(raw.Value()));
        // A refused token comes back as a challenge holding the error; an empty answer
        // ends the exchange with the final reply.
        if (ReplyNumber == 334) Exchange("");
        break;
    }
    case TAuthMechanism::None:
    case TAuthMechanism::Auto:
        break;
    }
    if (ReplyNumber == 235) return;
    const std::string refusal = WithoutLineEnd(LastReply);
    if (ReplyNumber == 334) {
        // The server wants more than the mechanism has: cancel the exchange.
        Exchange("*");
        throw EAuthRefused(535, "login failed: " + refusal);
    }
    // Anything but a 4xx is a refusal for good: the same credentials will not do next time.
    throw EAuthRefused(ReplyNumber >= 400 && ReplyNumber < 500 ? ReplyNumber : 535,
                       "login refused: " + refusal);
}

} // namespace quillo

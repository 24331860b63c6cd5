// Mail submission as today's services want it: EHLO, STARTTLS or TLS from the start, and
// login (AUTH PLAIN, LOGIN, XOAUTH2). The client runs it instead of HELO when any of it is
// asked for; with the defaults the dialogue is the plain HELO one.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Secret.h"
#include "smtp/Failures.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

enum class TTlsMode { Off, StartTls, Implicit };
enum class TAuthMechanism { None, Plain, Login, XOAuth2, Auto };

struct TSubmission {
    TTlsMode Tls = TTlsMode::Off;
    bool TlsVerify = true;
    std::string TlsCaFile; // empty: the system's trust store
    std::string TlsCaPem;  // TlsCaFile's text once read; used instead of reading the file
    bool Ehlo = false;     // EHLO even without TLS or login
    std::string HeloName;  // for EHLO; empty: the machine's name or address literal
    TAuthMechanism Auth = TAuthMechanism::None;
    std::string Login;
    TSecret Password; // or the OAuth2 access token; cleared once AUTH has used it

    // EHLO instead of HELO.
    bool UsesEhlo() const { return Ehlo || Tls != TTlsMode::Off || Auth != TAuthMechanism::None; }
};

// STARTTLS or the login mechanism asked for is not in the EHLO reply. Without STARTTLS the
// connection is closed without another word in plain text.
class ENotOffered : public Exception {
public:
    using Exception::Exception;
};

// The server refused the login: Code 5xx, the credentials are wrong; 4xx, try again later.
class EAuthRefused : public ERefusal {
public:
    using ERefusal::ERefusal;
};

// The login would go out unencrypted to another machine.
class EInsecureLogin : public Exception {
public:
    using Exception::Exception;
};

// What an EHLO reply offers. Keywords match without regard to case.
struct TEhloReply {
    bool StartTls = false;
    bool Pipelining = false;                 // RFC 2920: commands may go in groups
    std::vector<std::string> AuthMechanisms; // upper case
    std::int64_t Size = -1;                  // SIZE limit; 0: none given; -1: no SIZE
    bool Offers(std::string_view Mechanism) const;
};
// Lines of a 250 reply, line ends included or not; the first line (the server's name) is
// skipped.
TEhloReply ParseEhloReply(const std::vector<std::string>& Lines);

// The longest AUTH command line, CR LF included (RFC 4954). An initial response that would
// make it longer goes on its own line after the server's 334.
constexpr std::size_t AuthLineLimit = 12288;

// The name EHLO sends when none is set: the machine's name when it holds a dot, else the
// local end's address literal ("[192.0.2.7]").
std::string DefaultEhloName(const std::string& LocalAddress);

const char* MechanismName(TAuthMechanism Mechanism);

} // namespace quillo

// The built-in OAuth2 sign-in: `quillo --login` gets a refresh token once (the device flow or
// the browser flow with PKCE), and every send with auth=oauth2 buys an access token with it.
// Tokens live in the token store beside the log, never in quillo.ini, the log or a trace.
#pragma once

#include "app/Settings.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Secret.h"
#include "smtp/Submission.h"

#include <string>

namespace quillo {

// The provider refused: the user denied the sign-in, the stored sign-in was revoked or has
// expired, or there is none yet. The message says to run quillo --login.
class EOAuth2Denied : public Exception {
public:
    using Exception::Exception;
};

// The provider cannot be reached, failed (5xx), did not answer in time, or the sign-in's code
// expired before the user was done: another try may work.
class EOAuth2Unreachable : public Exception {
public:
    using Exception::Exception;
};

enum class TOAuth2Flow { Device, Browser };

// The oauth2_ keys as read, with the provider's defaults filled in.
struct TOAuth2Settings {
    std::string Provider; // microsoft, google or custom
    std::string Tenant;   // Microsoft's tenant; empty for the others
    std::string ClientId;
    TSecret ClientSecret; // never logged
    std::string Scope;
    std::string DeviceEndpoint;
    std::string AuthorizationEndpoint;
    std::string TokenEndpoint;
    TOAuth2Flow Flow = TOAuth2Flow::Device;
    std::string Login;
    std::string CaPem; // tls_ca_file's text: the only trusted roots when set
    bool Verify = true;
    int TimeoutMs = 0; // for each HTTP exchange
};

// Reads the oauth2_ keys for Submission's login; ESettingsError when they are incomplete or
// contradict each other.
TOAuth2Settings ReadOAuth2Settings(const TIniFile& Settings, const TSubmission& Submission,
                                   int TimeoutMs);

// The access token for a send: the stored one while it is valid for more than five minutes,
// else a new one bought with the stored refresh token (a new refresh token in the answer
// replaces the stored one at once).
TSecret OAuth2AccessToken(const TOAuth2Settings& Settings);

// The password of a send with auth=oauth2: the access token; a dry run does not ask for one.
TSecret OAuth2Password(const TIniFile& Settings, const TSubmission& Submission,
                       const TSubmissionCheck& Check);

// quillo --login: signs in the account of the settings at Place and stores its refresh token.
// Returns the exit status: 0 signed in, 77 denied, 75 unreachable or expired, 78 settings
// incomplete.
int OAuth2SignInCommand(const TSettingsPlace& Place);

// Where the token store is.
std::string TokenStorePath();

} // namespace quillo

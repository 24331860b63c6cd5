// What the OAuth2 sign-in needs of the system: HTTPS requests through the platform's HTTP
// library, the folder and the protection of the token store, the user's browser, and a
// listener on loopback for the browser's redirect. The system's files (posix/, win/)
// implement it.
#pragma once

#include "net/Socket.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

// A form posted over HTTPS (no redirects followed; proxies as the system has them).
struct THttpPost {
    std::string Url;
    std::string Form;  // application/x-www-form-urlencoded
    std::string CaPem; // the only trusted roots when not empty
    bool Verify = true;
    int TimeoutMs = 0; // for the whole exchange; 0: none
};

struct THttpAnswer {
    int Status = 0;
    std::string Body; // at most 1 MiB
};

// Posts the form. False, with Why set, when no HTTP answer came: no HTTP library, no
// connection, a certificate refused, the time-out passed.
bool HttpPost(const THttpPost& Request, THttpAnswer& Answer, std::string& Why);

// The folder of the token store (beside the send log on Linux; %APPDATA%\Quillo on Windows;
// QUILLO_HOME when set).
std::string TokenStoreFolder();

// The store's bytes as they go to the disk: on Windows protected for the current user
// (DPAPI), elsewhere as they are, the file's mode guarding them. Unseal is false when the
// bytes cannot be opened (another user's, damaged).
std::string SealForUser(std::string_view Plain);
bool UnsealForUser(std::string_view Sealed, std::string& Plain);
// True where only the file's mode guards the store: a store others may read is refused then.
bool StoreGuardedByMode();

// Opens Url in the user's browser without waiting for it; false when there is none to open
// (no desktop).
bool OpenInBrowser(const std::string& Url);

// A listening TCP socket on 127.0.0.1 at a free port (non-blocking; kNoSocket with Why set on
// failure), and one connection taken from it (non-blocking too).
TSocketId ListenOnLoopback(std::uint16_t& Port, std::string& Why);
TSocketId AcceptConnection(TSocketId Listener, int& Error);

} // namespace quillo

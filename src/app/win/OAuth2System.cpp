// The OAuth2 sign-in's system side on Windows: WinHTTP with the system's proxy, a store in
// %APPDATA%\Quillo sealed with DPAPI for the current user, the default browser, and a
// loopback listener.
#include "app/OAuth2System.h"

#include "app/SettingsPlace.h"
#include "net/win/Schannel.h"
#include "platform/ProgramFolder.h"
#include "platform/win/Win32.h"

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shellapi.h>
#include <thread>
#include <wincrypt.h>
#include <winhttp.h>
#include <winsock2.h>

namespace quillo {

namespace {

// Most bytes of body PostNow collects; a chunk that would pass it fails the post rather than being
// cut short.
constexpr std::size_t AnswerLimit = 1024 * 1024;
// FIONBIO's value does not fit the long the call takes: the same bits.
const long NonBlockingRequest = std::bit_cast<long>(static_cast<unsigned long>(FIONBIO));

// Deleter for WinHTTP handles. Session, connection and request are declared in that order, so they
// close in reverse.
struct TInternetCloser {
    void operator()(void* Handle) const { WinHttpCloseHandle(Handle); }
};
using TInternet = std::unique_ptr<void, TInternetCloser>;

// Error text for a WinHTTP or Winsock code. It looks in winhttp.dll's messages and then the
// system's, strips trailing line breaks, spaces and full stops, and appends the number, as in
// "text (N)".
std::string SystemReason(DWORD Error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), Error, 0,
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A zero count means no message was found, which gives "error (N)".
    std::string reason = n ? win::Narrow(std::wstring_view(text, n), CP_UTF8) : std::string();
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return (reason.empty() ? std::string("error") : reason) + " (" + std::to_string(Error) + ")";
}

// Must follow the failing call directly, since it reads the thread's last error; returns false so
// callers can write return Failed(Why).
bool Failed(std::string& Why) {
    Why = SystemReason(GetLastError());
    return false;
}

// tls_ca_file's CAs instead of the system's: WinHTTP takes no list of its own, so its own
// check lets an unknown CA through and the certificate is checked here, before the request
// (and the form in it) goes out.
struct TCertificateCheck {
    // PEM text of the CAs that the server's chain must lead to.
    std::string CaPem;
    // Name or address the certificate must match, taken from the cracked URL.
    std::string Host;
    // Set by the first callback. If it stays false, PostNow treats the certificate as unchecked
    // and fails.
    bool Checked = false;
    // True once the callback has closed the request handle, so its TInternet must release it and
    // not close it a second time.
    bool Closed = false;
    // Empty when the certificate passed.
    std::string Failure;
};

// Registered only when the request uses its own roots; Context is the TCertificateCheck whose
// address went to WinHttpSendRequest. Every other status, and a zero context, returns at once.
void CALLBACK OnSending(HINTERNET Request, DWORD_PTR Context, DWORD Status, LPVOID, DWORD) {
    if (Status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || Context == 0) return;
    auto& check = *reinterpret_cast<TCertificateCheck*>(Context);
    // Only the first callback on a request checks the certificate.
    if (check.Checked) return;
    check.Checked = true;
    PCCERT_CONTEXT peer = nullptr;
    DWORD size = sizeof peer;
    // The query gives a certificate context of its own, freed once the check is done.
    if (!WinHttpQueryOption(Request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &peer, &size) || !peer) {
        check.Failure = "the server sent no certificate";
    } else {
        // An empty answer means chain, name and dates all passed.
        check.Failure = win::CheckServerCertificate(peer, check.CaPem, check.Host);
        CertFreeCertificateContext(peer);
    }
    // Closing the request is how a check stops it from being sent.
    if (!check.Failure.empty()) {
        // Closed is set before the handle goes, so PostNow never closes it again.
        check.Closed = true;
        WinHttpCloseHandle(Request);
    }
}

} // namespace

namespace {

// Posts Request.Form over HTTPS and fills Answer with the status and body; false with Why on any
// failure. The steps run in order: crack the address, open session, connection and request, set
// the security options, send, receive, read the status, then read the body in 8 KiB chunks.
bool PostNow(const THttpPost& Request, THttpAnswer& Answer, std::string& Why) {
    const std::wstring url = win::Widen(Request.Url, CP_UTF8);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 ask WinHttpCrackUrl to point into url instead of copying, so host and path are
    // built from pointer and length.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    // Plain http is refused before anything is opened.
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
        Why = "not an https:// address";
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The system's proxy settings, automatic ones included where the system has them.
    TInternet session(WinHttpOpen(L"quillo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    // Falls back to the default proxy setting when automatic proxy discovery cannot be opened.
    if (!session)
        session.reset(WinHttpOpen(L"quillo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    // Failed reports the error of the last WinHttpOpen.
    if (!session) return Failed(Why);
    // One value for resolving, connecting, sending and receiving; zero or less leaves WinHTTP's
    // own time-outs in place.
    if (Request.TimeoutMs > 0)
        WinHttpSetTimeouts(session.get(), Request.TimeoutMs, Request.TimeoutMs, Request.TimeoutMs,
                           Request.TimeoutMs);
    // The port comes from the address; an https address without one gives 443.
    TInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    // Each return from here on closes the handles opened so far.
    if (!connection) return Failed(Why);
    TInternet request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         WINHTTP_FLAG_SECURE));
    if (!request) return Failed(Why);
    // Redirects are not followed: a 3xx comes back as the answer's status, and the form is never
    // posted to a second address.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                     sizeof noRedirects);
    // Lives on this stack frame; the callback reaches it only while WinHttpSendRequest below runs.
    TCertificateCheck check;
    check.CaPem = Request.CaPem;
    check.Host = win::Narrow(host, CP_UTF8);
    // Own roots only when checking is on and a CA list is given; otherwise WinHTTP checks against
    // the system's roots.
    const bool ownRoots = Request.Verify && !Request.CaPem.empty();
    if (ownRoots) {
        // The check below covers the chain, the name (an address too, which WinHTTP does not
        // match on every system) and the dates.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                      SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        // WinHTTP's own chain, name and date errors are let through, because OnSending makes those
        // checks against CaPem.
        WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        // Only send-request notifications reach the callback.
        WinHttpSetStatusCallback(request.get(), OnSending, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }
    // With checking off, the same flags are set and no callback is registered.
    if (!Request.Verify) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                      SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    const wchar_t* headers = L"Content-Type: application/x-www-form-urlencoded\r\n"
                             L"Accept: application/json\r\n";
    // Zero when there is no check, so OnSending returns at once for such a request.
    const DWORD_PTR context = ownRoots ? reinterpret_cast<DWORD_PTR>(&check) : 0;
    // The context is stored on the request too, where the status callback reads it.
    if (ownRoots)
        WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE,
                         const_cast<DWORD_PTR*>(&context), sizeof context);
    // A header length of -1 tells WinHTTP to measure the null-terminated headers. The whole form
    // is given both as the optional data and as the total length, so no WinHttpWriteData follows.
    const BOOL sent = WinHttpSendRequest(
        request.get(), headers, static_cast<DWORD>(-1), const_cast<char*>(Request.Form.data()),
        static_cast<DWORD>(Request.Form.size()), static_cast<DWORD>(Request.Form.size()), context);
    // The check closed the request: it is gone.
    if (check.Closed) static_cast<void>(request.release());
    // A check that never ran also counts as failed, so a request with its own roots never goes on
    // unchecked.
    if (ownRoots && (!check.Checked || !check.Failure.empty())) {
        Why = "certificate verify failed: " +
              (check.Failure.empty() ? std::string("the certificate could not be checked")
                                     : check.Failure);
        return false;
    }
    // The receive step waits for the status line and headers; the body is read below.
    if (!sent || !WinHttpReceiveResponse(request.get(), nullptr)) return Failed(Why);
    DWORD status = 0;
    DWORD size = sizeof status;
    // Reads the status code as a number into status.
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return Failed(Why);
    // Answer is reset only once a status exists; earlier failures leave it as the caller passed
    // it.
    Answer = {};
    Answer.Status = static_cast<int>(status);
    for (;;) {
        char buffer[8192];
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) return Failed(Why);
        // A read of zero bytes marks the end of the body.
        if (got == 0) break;
        // The check comes before the append: with 1,048,000 bytes held, an 8,192-byte chunk makes
        // 1,056,192, which is over the 1,048,576 limit, so the post fails.
        if (Answer.Body.size() + got > AnswerLimit) {
            Why = "the answer is longer than 1 MiB";
            return false;
        }
        Answer.Body.append(buffer, got);
    }
    return true;
}

// One exchange on a thread of its own. WinHTTP's time-outs hold for each step, and not
// everywhere while it waits for an answer: a service that never answers must not hold the
// send for ever.
struct TExchange {
    // A copy of its own, so the thread can still use it after the caller has returned.
    THttpPost Request;
    // Answer, Why and Ok are written by the thread only while it holds Mutex.
    THttpAnswer Answer;
    std::string Why;
    bool Ok = false;
    // The wait's predicate; it is set last, under the lock, so the other results are in place when
    // it is seen.
    bool Done = false;
    std::mutex Mutex;
    // Notified once, when the thread has stored its results.
    std::condition_variable Ended;
};

} // namespace

// With no time limit the post runs on the caller's thread. Otherwise it runs on a detached thread
// that shares a TExchange with the caller, and the caller waits for the limit plus one second.
bool HttpPost(const THttpPost& Request, THttpAnswer& Answer, std::string& Why) {
    if (Request.TimeoutMs <= 0) return PostNow(Request, Answer, Why);
    // Shared ownership: whichever of the caller and the thread finishes last frees the exchange,
    // so a timed-out caller leaves the thread nothing dangling.
    auto x = std::make_shared<TExchange>();
    x->Request = Request;
    std::thread([x] {
        THttpAnswer answer;
        std::string why;
        const bool ok = PostNow(x->Request, answer, why);
        // The form, which may hold secrets, is zeroed in the thread's copy once sent; the caller's
        // Request is left as it was.
        SecureZeroMemory(x->Request.Form.data(), x->Request.Form.size());
        std::lock_guard<std::mutex> lock(x->Mutex);
        x->Answer = std::move(answer);
        x->Why = std::move(why);
        x->Ok = ok;
        x->Done = true;
        x->Ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(x->Mutex);
    // The thread is left behind when the time is up; the run ends soon after.
    if (!x->Ended.wait_for(lock,
                           std::chrono::milliseconds(Request.TimeoutMs) + std::chrono::seconds(1),
                           [&] { return x->Done; })) {
        // Whole seconds by integer division: 2500 ms reads "2 s", and 500 ms reads "0 s".
        Why = "no answer within " + std::to_string(Request.TimeoutMs / 1000) + " s (timeout)";
        return false;
    }
    // The results are moved out while the lock is still held.
    Answer = std::move(x->Answer);
    Why = std::move(x->Why);
    return x->Ok;
}

// QUILLO_HOME wins when set and not empty; otherwise %APPDATA%\Quillo, and without APPDATA the
// folder of the settings' log file.
std::string TokenStoreFolder() {
    if (const auto home = EnvironmentValue("QUILLO_HOME"); home && !home->empty()) return *home;
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    if (!appdata || !*appdata) return FolderOfPath(SettingsPlace().LogPath);
    const std::wstring folder = std::wstring(appdata) + L"\\Quillo";
    // The result is not checked: a folder that is already there makes the call fail harmlessly.
    CreateDirectoryW(folder.c_str(), nullptr);
    return win::Narrow(folder);
}

// Seals Plain with DPAPI for the current user and gives the sealed bytes, or an empty string when
// sealing fails. CRYPTPROTECT_UI_FORBIDDEN makes it fail rather than show any prompt.
std::string SealForUser(std::string_view Plain) {
    DATA_BLOB in{static_cast<DWORD>(Plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(Plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Quillo sign-in", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    // The bytes are copied out before DPAPI's buffer is freed.
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return sealed;
}

// Opens a blob that SealForUser made; false when DPAPI refuses it, for example for another user's
// or a damaged blob.
bool UnsealForUser(std::string_view Sealed, std::string& Plain) {
    DATA_BLOB in{static_cast<DWORD>(Sealed.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(Sealed.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return false;
    Plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // DPAPI's copy of the plain text is zeroed before it is freed; Plain keeps the only copy.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

// Sealed for the user, the store is no use to anyone else whatever the file's access list.
bool StoreGuardedByMode() {
    return false;
}

// ShellExecuteW signals success with a value above 32, so 32 or less is a failure; the address
// opens in its default handler.
bool OpenInBrowser(const std::string& Url) {
    const std::wstring url = win::Widen(Url, CP_UTF8);
    return reinterpret_cast<INT_PTR>(
               ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

TSocketId ListenOnLoopback(std::uint16_t& Port, std::string& Why) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        Why = SystemReason(static_cast<DWORD>(WSAGetLastError()));
        return kNoSocket;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    u_long nonBlocking = 1;
    // The steps stop at the first failure, and the socket is closed before kNoSocket is returned.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ioctlsocket(s, NonBlockingRequest, &nonBlocking) != 0) {
        Why = SystemReason(static_cast<DWORD>(WSAGetLastError()));
        closesocket(s);
        return kNoSocket;
    }
    // The port comes back in network order and is turned to host order.
    Port = ntohs(a.sin_port);
    return static_cast<TSocketId>(s);
}

// Error holds the Winsock code when no connection is taken; with the non-blocking listener that
// includes there being none pending. The accepted socket is made non-blocking too, and a failure
// there is not checked.
TSocketId AcceptConnection(TSocketId Listener, int& Error) {
    const SOCKET s = accept(static_cast<SOCKET>(Listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        Error = WSAGetLastError();
        return kNoSocket;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, NonBlockingRequest, &nonBlocking);
    return static_cast<TSocketId>(s);
}

} // namespace quillo

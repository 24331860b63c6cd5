// The OAuth2 sign-in's system side on Linux: libcurl, loaded the first time a sign-in or a
// token refresh needs it (a plain send maps nothing of it), a 0600 file beside the log, the
// desktop's browser, and a loopback listener.
#include "app/OAuth2System.h"

#include "app/SettingsPlace.h"
#include "platform/FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so the browser gets the program's environment.
extern char** environ;

namespace quillo {

namespace {

// Caps the HTTP answer body at 1 MiB.
constexpr std::size_t AnswerLimit = 1024 * 1024;

// Holds libcurl's functions found by name; Loaded is true only when all of them were found and the
// global set-up succeeded, otherwise Why says what failed.
struct TCurl {
    bool Loaded = false;
    std::string Why;
    CURLcode (*GlobalInit)(long) = nullptr;
    CURL* (*Init)() = nullptr;
    CURLcode (*SetOpt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*Perform)(CURL*) = nullptr;
    CURLcode (*GetInfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*Cleanup)(CURL*) = nullptr;
    const char* (*StrError)(CURLcode) = nullptr;
    curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
    void (*SlistFree)(curl_slist*) = nullptr;
};

template <class F> bool Find(void* Handle, const char* Name, F& Into) {
    Into = reinterpret_cast<F>(::dlsym(Handle, Name));
    return Into != nullptr;
}

// Loads libcurl once, on the first call, as a function-local static. A failure is kept too, so
// later calls report the same Why without trying again.
const TCurl& Curl() {
    static const TCurl curl = [] {
        TCurl c;
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = ::dlerror();
            c.Why = "the HTTP library libcurl is not available (" +
                    std::string(error ? error : "libcurl.so.4") + "); install libcurl4";
            return c;
        }
        if (!Find(handle, "curl_global_init", c.GlobalInit) ||
            !Find(handle, "curl_easy_init", c.Init) ||
            !Find(handle, "curl_easy_setopt", c.SetOpt) ||
            !Find(handle, "curl_easy_perform", c.Perform) ||
            !Find(handle, "curl_easy_getinfo", c.GetInfo) ||
            !Find(handle, "curl_easy_cleanup", c.Cleanup) ||
            !Find(handle, "curl_easy_strerror", c.StrError) ||
            !Find(handle, "curl_slist_append", c.SlistAppend) ||
            !Find(handle, "curl_slist_free_all", c.SlistFree)) {
            c.Why = "the HTTP library libcurl.so.4 lacks a function quillo needs";
            return c;
        }
        if (c.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            c.Why = "the HTTP library libcurl cannot be set up";
            return c;
        }
        c.Loaded = true;
        return c;
    }();
    return curl;
}

struct TSink {
    std::string* Body;
    bool TooMuch = false;
};

// libcurl's write callback. Returning 0 instead of n makes libcurl stop the transfer with a write
// error. Example: with 1,048,000 bytes held, 1,000 more would make 1,049,000 > 1,048,576, so
// TooMuch is set and nothing is appended.
std::size_t Collect(char* Data, std::size_t Size, std::size_t Count, void* User) {
    auto* sink = static_cast<TSink*>(User);
    const std::size_t n = Size * Count;
    if (sink->Body->size() + n > AnswerLimit) {
        sink->TooMuch = true;
        return 0;
    }
    sink->Body->append(Data, n);
    return n;
}

} // namespace

// Sends Request.Form as the body of a POST over HTTPS and collects the answer through Collect.
// Returns false with Why when libcurl is missing, the transfer fails, or the body exceeds the
// limit.
bool HttpPost(const THttpPost& Request, THttpAnswer& Answer, std::string& Why) {
    const TCurl& c = Curl();
    if (!c.Loaded) {
        Why = c.Why;
        return false;
    }
    CURL* h = c.Init();
    if (!h) {
        Why = "the HTTP library libcurl cannot start a request";
        return false;
    }
    // Clears any earlier answer, so a failed call leaves an empty body and a zero status.
    Answer = {};
    TSink sink{&Answer.Body};
    curl_slist* headers = c.SlistAppend(nullptr, "Accept: application/json");
    curl_blob ca{};
    c.SetOpt(h, CURLOPT_URL, Request.Url.c_str());
    // Only https URLs are accepted, and no redirect is followed: a 3xx answer comes back as its
    // status.
    c.SetOpt(h, CURLOPT_PROTOCOLS_STR, "https");
    c.SetOpt(h, CURLOPT_NOSIGNAL, 1L);
    c.SetOpt(h, CURLOPT_FOLLOWLOCATION, 0L);
    c.SetOpt(h, CURLOPT_USERAGENT, "quillo");
    c.SetOpt(h, CURLOPT_HTTPHEADER, headers);
    c.SetOpt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(Request.Form.size()));
    c.SetOpt(h, CURLOPT_POSTFIELDS, Request.Form.c_str());
    c.SetOpt(h, CURLOPT_WRITEFUNCTION, &Collect);
    c.SetOpt(h, CURLOPT_WRITEDATA, &sink);
    if (Request.TimeoutMs > 0)
        c.SetOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(Request.TimeoutMs));
    if (!Request.CaPem.empty()) {
        // The file's CAs alone, as for SMTP.
        ca.data = const_cast<char*>(Request.CaPem.data());
        ca.len = Request.CaPem.size();
        ca.flags = CURL_BLOB_COPY;
        c.SetOpt(h, CURLOPT_CAINFO_BLOB, &ca);
        c.SetOpt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    if (!Request.Verify) {
        c.SetOpt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        c.SetOpt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // The handle and header list are freed whatever the result.
    const CURLcode rc = c.Perform(h);
    long status = 0;
    c.GetInfo(h, CURLINFO_RESPONSE_CODE, &status);
    c.Cleanup(h);
    c.SlistFree(headers);
    // Checked before rc, because the limit also ends the transfer with a write error, and this
    // message is the clearer one.
    if (sink.TooMuch) {
        Why = "the answer is longer than 1 MiB";
        return false;
    }
    if (rc != CURLE_OK) {
        Why = c.StrError(rc);
        return false;
    }
    // Any HTTP status counts as success here; judging it is left to the caller.
    Answer.Status = static_cast<int>(status);
    return true;
}

// Tokens are kept in the log file's folder.
std::string TokenStoreFolder() {
    return FolderOfPath(SettingsPlace().LogPath);
}

// On this system sealing leaves the text unchanged, and the file's permissions are what guard it,
// which StoreGuardedByMode reports.
std::string SealForUser(std::string_view Plain) {
    return std::string(Plain);
}

bool UnsealForUser(std::string_view Sealed, std::string& Plain) {
    Plain.assign(Sealed);
    return true;
}

bool StoreGuardedByMode() {
    return true;
}

// Returns false when no browser program is chosen or it cannot be started; an empty BROWSER counts
// as unset.
bool OpenInBrowser(const std::string& Url) {
    // $BROWSER first, as other programs honour it; xdg-open only on a desktop, since on a
    // console it may start a text browser that takes the terminal.
    std::string program;
    if (const char* b = std::getenv("BROWSER"); b && *b)
        program = b;
    else if ((std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
             (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY")))
        program = "xdg-open";
    else
        return false;
    // Its output would mix with the sign-in's; it gets /dev/null instead.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks up the program on PATH and passes it the URL as its only argument.
    char* argv[] = {program.data(), const_cast<char*>(Url.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // xdg-open ends soon after handing the address on; reaped then, or left to init.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
    return true;
}

TSocketId ListenOnLoopback(std::uint16_t& Port, std::string& Why) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Why = ErrorText(errno);
        return kNoSocket;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        Why = ErrorText(errno);
        ::close(fd);
        return kNoSocket;
    }
    Port = ntohs(a.sin_port);
    return fd;
}

// Non-blocking: with no connection waiting this returns kNoSocket, with Error set from errno
// (EAGAIN or EWOULDBLOCK). Error is set only on failure.
TSocketId AcceptConnection(TSocketId Listener, int& Error) {
    const int fd =
        ::accept4(static_cast<int>(Listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) Error = errno;
    return fd < 0 ? kNoSocket : fd;
}

} // namespace quillo

/*
 * Turns the [Setup] keys of a settings file into the TLS, greeting and login choices of a
 * TSubmission, and fetches the login secret from a shell command's output, the first line of an
 * owner-only file, or QUILLO_PASSWORD. ReadSubmissionSettings checks each key in turn, throws
 * ESettingsError at the first bad or contradictory value, and asks FindPassword only after every
 * check has passed. ConnectFailureHints and IsLoopbackHost serve messages after a failed
 * connection and the exception for an unencrypted local login.
 */
#include "app/SubmissionSettings.h"

#include "app/Main.h"
#include "net/TlsChannel.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillo {

namespace {

constexpr const char* Section = "Setup";
constexpr std::size_t ValueArea = 256;
// A password or token longer than this is not one.
constexpr std::size_t SecretLimit = 64 * 1024;

bool Is(const std::string& Value, const char* Word) {
    return ::strcasecmp(Value.c_str(), Word) == 0;
}

// Removes one trailing LF or CR LF and no more: "pw\n\n" becomes "pw\n", and a lone trailing CR
// stays.
void DropOneLineEnd(std::string& Text) {
    if (!Text.empty() && Text.back() == '\n') {
        Text.pop_back();
        if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    }
}

// Runs Command through /bin/sh -c; its standard output is the secret.
TSecret RunPasswordCommand(const std::string& Command) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, except the copy dup2 puts on its
    // standard output, which stays open across exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw ESettingsError("password_command cannot be run: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", Command.c_str(), nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is already closed, so the read loop below sees end of file once the
    // child and whatever it started close their standard output.
    if (rc != 0) {
        ::close(out[0]);
        throw ESettingsError("password_command cannot be run");
    }
    TSecret secret;
    secret.Reserve(4096);
    char chunk[4096];
    // Past the limit the loop keeps reading and throwing bytes away, so a child writing more never
    // blocks on a full pipe and waitpid returns; the secret is refused afterwards.
    bool tooLong = false;
    for (;;) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Room for a line end after the longest secret.
        if (secret.Value().size() + static_cast<std::size_t>(n) > SecretLimit + 2)
            tooLong = true;
        else
            secret.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    ::explicit_bzero(chunk, sizeof chunk);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ESettingsError("password_command failed (exit status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    DropOneLineEnd(secret.Value());
    // 65536 bytes plus CR LF (65538) pass the read and shrink to exactly the limit; 65537 bytes
    // without a line end pass the read but are refused here.
    if (tooLong || secret.Value().size() > SecretLimit)
        throw ESettingsError("password_command wrote more than 64 KiB");
    return secret;
}

// The first line of Path, which only its owner may read.
TSecret ReadPasswordFile(const std::string& Path) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal; fstat then checks
    // this very descriptor, the file that is read.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw ESettingsError("password_file " + Path + " cannot be opened");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ESettingsError("password_file " + Path + " is not a regular file");
    }
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        ::close(fd);
        throw ESettingsError("password_file " + Path +
                             " is readable by group or others (chmod 600 it)");
    }
    TSecret secret;
    secret.Reserve(4096);
    char chunk[4096];
    // Enough for the longest line and its CR LF: a longer one is refused, never cut.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        secret.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
        // Reading stops at the first chunk holding a line end, or once more than the limit plus CR
        // LF is held, in which case the line below is too long and refused.
        if (secret.Value().find('\n') != std::string::npos ||
            secret.Value().size() > SecretLimit + 2)
            break;
    }
    ::explicit_bzero(chunk, sizeof chunk);
    ::close(fd);
    std::string& text = secret.Value();
    // end is the first LF's offset, or the whole length without one; a CR goes only before a LF,
    // so "pw\r\nrest" gives 2 while "pw\r" keeps 3.
    std::size_t end = std::min(text.find('\n'), text.size());
    if (end < text.size() && end > 0 && text[end - 1] == '\r') --end;
    if (end > SecretLimit)
        throw ESettingsError("password_file " + Path + ": its first line is longer than 64 KiB");
    ::explicit_bzero(text.data() + end, text.size() - end);
    text.resize(end);
    return secret;
}

// The first source set wins; an empty QUILLO_PASSWORD counts as unset, and password_file is opened
// as written, so a relative path is taken from the current folder.
TSecret FindPassword(const TIniFile& Settings) {
    const std::string command = Settings.ReadString(Section, "password_command", "", ValueArea);
    if (!command.empty()) return RunPasswordCommand(command);
    const std::string file = Settings.ReadString(Section, "password_file", "", ValueArea);
    if (!file.empty()) return ReadPasswordFile(file);
    if (const char* env = std::getenv("QUILLO_PASSWORD"); env != nullptr && *env != '\0') {
        if (std::strlen(env) > SecretLimit)
            throw ESettingsError("QUILLO_PASSWORD is longer than 64 KiB");
        return TSecret(env);
    }
    throw ESettingsError("a login is set (auth) but no password: set password_command, "
                         "password_file or QUILLO_PASSWORD");
}

} // namespace

std::string ConnectFailureHints(const std::exception& Error, const std::string& Host, int Port,
                                const TSubmission& Submission) {
    std::string notes;
    const auto* sock = dynamic_cast<const ESockError*>(&Error);
    const bool noConnection = dynamic_cast<const EConnectionFailed*>(&Error) != nullptr;
    // The port is taken modulo 65536, so 65561 counts as 25; the port-25 hint comes only when no
    // connection was made to a host other than this machine.
    if (noConnection && (Port & 0xFFFF) == 25 && !IsLoopbackHost(Host))
        notes += "quillo: hint: many providers block port 25; their submission port 587 with "
                 "tls=starttls and auth is the usual way\n";
    const int port = Port & 0xFFFF;
    // An ESockError that is not EConnectionFailed; each hint is one line ending in a newline, and
    // with none the result is empty.
    const bool handshakeOrGreeting = sock != nullptr && !noConnection;
    if (handshakeOrGreeting && port == 465 && Submission.Tls != TTlsMode::Implicit)
        notes += "quillo: hint: port 465 speaks TLS from the first byte; set tls=implicit\n";
    if (handshakeOrGreeting && port == 587 && Submission.Tls == TTlsMode::Implicit)
        notes += "quillo: hint: port 587 starts in plain text; set tls=starttls\n";
    return notes;
}

bool IsLoopbackHost(const std::string& Host) {
    if (Is(Host, "localhost")) return true;
    in_addr address{};
    // inet_pton with AF_INET takes only IPv4 dotted form in network order, so after ntohl the top
    // byte is the first part: 127 for 127.0.0.1.
    return ::inet_pton(AF_INET, Host.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

void ReadSubmissionSettings(const TIniFile& Settings, const std::string& User,
                            const std::string& Host, TSubmission& Out) {
    const auto key = [&](const char* Name) {
        return Settings.ReadString(Section, Name, "", ValueArea);
    };

    const std::string tls = key("tls");
    if (tls.empty() || Is(tls, "off"))
        Out.Tls = TTlsMode::Off;
    else if (Is(tls, "starttls"))
        Out.Tls = TTlsMode::StartTls;
    else if (Is(tls, "implicit"))
        Out.Tls = TTlsMode::Implicit;
    else
        throw ESettingsError("tls=" + tls + " is not off, starttls or implicit");

    const std::string verify = key("tls_verify");
    if (verify.empty() || verify == "1")
        Out.TlsVerify = true;
    else if (verify == "0")
        Out.TlsVerify = false;
    else
        throw ESettingsError("tls_verify=" + verify + " is not 1 or 0");

    Out.TlsCaFile = key("tls_ca_file");
    // Only readability is checked here, with access(); the file itself is not read.
    if (!Out.TlsCaFile.empty() && ::access(Out.TlsCaFile.c_str(), R_OK) != 0)
        throw ESettingsError("tls_ca_file " + Out.TlsCaFile + " cannot be read");

    const std::string auth = key("auth");
    if (auth.empty() || Is(auth, "none"))
        Out.Auth = TAuthMechanism::None;
    else if (Is(auth, "plain"))
        Out.Auth = TAuthMechanism::Plain;
    else if (Is(auth, "login"))
        Out.Auth = TAuthMechanism::Login;
    else if (Is(auth, "xoauth2"))
        Out.Auth = TAuthMechanism::XOAuth2;
    else if (Is(auth, "auto"))
        Out.Auth = TAuthMechanism::Auto;
    else
        throw ESettingsError("auth=" + auth + " is not none, plain, login, xoauth2 or auto");

    const std::string greeting = key("greeting");
    if (greeting.empty())
        Out.Ehlo = false;
    else if (Is(greeting, "ehlo"))
        Out.Ehlo = true;
    else if (Is(greeting, "helo"))
        Out.Ehlo = false;
    else
        throw ESettingsError("greeting=" + greeting + " is not helo or ehlo");
    if (Is(greeting, "helo") && (Out.Tls != TTlsMode::Off || Out.Auth != TAuthMechanism::None))
        throw ESettingsError("greeting=helo cannot go with tls or auth, which need EHLO");

    Out.HeloName = key("helo_name");
    // Cleared before the early return, so an Out reused from an earlier read keeps no stale login
    // or secret when auth is none.
    Out.Login.clear();
    Out.Password.Clear();
    if (Out.Auth == TAuthMechanism::None) return;

    Out.Login = key("login");
    if (Out.Login.empty()) Out.Login = User;
    if (Out.Login.empty()) throw ESettingsError("auth is set but neither login nor user is");
    if (Out.Tls == TTlsMode::Off && !IsLoopbackHost(Host))
        throw ESettingsError("auth without tls would send the password unencrypted to " + Host +
                             "; set tls=starttls or tls=implicit");
    Out.Password = FindPassword(Settings);
    if (Out.Password.Empty()) throw ESettingsError("the password is empty");
}

} // namespace quillo

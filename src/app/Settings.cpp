#include "app/Settings.h"

#include "platform/IniFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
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

constexpr const char* Section = SettingsSection;
constexpr std::size_t ValueArea = SettingsValueArea;
// A password or token longer than this is not one.
constexpr std::size_t SecretLimit = 64 * 1024;

bool Is(const std::string& Value, const char* Word) {
    return ::strcasecmp(Value.c_str(), Word) == 0;
}

void DropOneLineEnd(std::string& Text) {
    if (!Text.empty() && Text.back() == '\n') {
        Text.pop_back();
        if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    }
}

// Runs Command through /bin/sh -c; its standard output is the secret.
TSecret RunPasswordCommand(const std::string& Command) {
    int out[2];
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
    if (rc != 0) {
        ::close(out[0]);
        throw ESettingsError("password_command cannot be run");
    }
    TSecret secret;
    secret.Reserve(4096);
    char chunk[4096];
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
    SecureZero(chunk, sizeof chunk);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ESettingsError("password_command failed (exit status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    DropOneLineEnd(secret.Value());
    if (tooLong || secret.Value().size() > SecretLimit)
        throw ESettingsError("password_command wrote more than 64 KiB");
    return secret;
}

// The first line of Path, which only its owner may read.
TSecret ReadPasswordFile(const std::string& Path) {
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
        if (secret.Value().find('\n') != std::string::npos ||
            secret.Value().size() > SecretLimit + 2)
            break;
    }
    SecureZero(chunk, sizeof chunk);
    ::close(fd);
    std::string& text = secret.Value();
    std::size_t end = std::min(text.find('\n'), text.size());
    if (end < text.size() && end > 0 && text[end - 1] == '\r') --end;
    if (end > SecretLimit)
        throw ESettingsError("password_file " + Path + ": its first line is longer than 64 KiB");
    SecureZero(text.data() + end, text.size() - end);
    text.resize(end);
    return secret;
}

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

// The optional max_size: a positive number of bytes.
std::uint64_t SizeSetting(const TIniFile& Ini, const std::string& Path) {
    const auto value = Ini.Value(Section, "max_size");
    if (!value || value->empty()) return DefaultMaxSourceSize;
    std::uint64_t n = 0;
    bool ok = value->size() <= 19;
    for (const char c : *value)
        if (c >= '0' && c <= '9')
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        else
            ok = false;
    if (!ok || n == 0)
        throw ESettingsError("Settings file " + Path + ": max_size=" + *value +
                             " is not a positive number of bytes");
    return n;
}

} // namespace

TSettings ReadSettingsFile(const std::string& Folder, const std::string& Path, TIniFile& File) {
    // A folder that is not there is a mistake in QUILLO_HOME, not a first start: nothing
    // would be found, and nothing written could be found again.
    struct stat st {};
    if (::stat(Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ESettingsError("Settings folder " + Folder + " does not exist");
    if (!File.Load(Path))
        throw ESettingsError("Settings file " + Path + " cannot be read: " + File.Error());
    TSettings s;
    for (std::size_t i = 0; i < SettingsTextKeys.size(); ++i)
        s.Texts[i] = File.ReadString(Section, SettingsTextKeys[i], "", ValueArea);
    s.ErrDlg = File.ReadInteger(Section, "errdlg", 1) != 0;
    s.Port = File.ReadInteger(Section, "port", 25);
    // Optional, never written: seconds per network wait. Missing: 600, the longest wait RFC
    // 5321 asks of a client, so no wait lasts for ever; 0 written out means none.
    const int timeout = File.ReadInteger(Section, "timeout", 600);
    s.TimeOut = timeout > 0 ? (timeout > INT_MAX / 1000 ? INT_MAX / 1000 : timeout) * 1000 : 0;
    // Optional, never written: iso-2022-jp (empty), utf-8 or auto.
    s.Charset = File.ReadString(Section, "charset", "", ValueArea);
    // Optional, never written: the largest body file or attachment.
    s.MaxSize = SizeSetting(File, Path);
    return s;
}

TSettingsSave WriteSettingsFile(TIniFile& File, const TSettingsTexts& Texts,
                                const TSettingsTexts& TextsRead, bool ErrDlg, int Port,
                                bool OnlyNew, const std::string& Path, std::string& Error) {
    Error.clear();
    if (OnlyNew) {
        // Looked at again now: a file that appeared meanwhile is not replaced either. A
        // link to a missing file counts as missing.
        struct stat st {};
        if (File.Exists() || ::stat(Path.c_str(), &st) == 0) return TSettingsSave::Kept;
    }
    const std::string before = File.Text();
    const auto put = [&](const char* Key, const std::string& Value) {
        // A line that already says it stays as it is, comments and quotes included.
        if (File.Value(Section, Key) != Value) File.WriteString(Section, Key, Value);
    };
    for (std::size_t i = 0; i < SettingsTextKeys.size(); ++i) {
        // A value cut on reading and not edited is written back whole.
        const auto whole = File.Value(Section, SettingsTextKeys[i]);
        put(SettingsTextKeys[i], Texts[i] == TextsRead[i] && whole ? *whole : Texts[i]);
    }
    put("errdlg", ErrDlg ? "1" : "0");
    put("port", std::to_string(Port));
    if (File.Exists() && File.Text() == before) return TSettingsSave::Kept;
    return File.UpdateFile(Error) ? TSettingsSave::Written : TSettingsSave::Failed;
}

bool IsLoopbackHost(const std::string& Host) {
    if (Is(Host, "localhost")) return true;
    in_addr address{};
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

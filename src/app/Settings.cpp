#include "app/Settings.h"

#include "app/OAuth2.h"
#include "app/PasswordCommand.h"
#include "app/SettingsPlace.h"
#include "kanji/Detect.h"
#include "net/TlsChannel.h"
#include "platform/CodePage.h"
#include "platform/FileIo.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

namespace quillo {

// Anything but digits and a comment (a sign, a fraction, an exponent, letters) is refused, and
// so is a number above Max, which would otherwise wrap round into some other value.
std::optional<std::uint64_t> WholeNumber(std::string_view Text, std::uint64_t Max) {
    std::size_t i = 0;
    std::uint64_t n = 0;
    for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(Text[i] - '0');
        if (n > (Max - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    const std::size_t rest = Text.find_first_not_of(" \t", i);
    if (rest != std::string_view::npos && Text[rest] != ';') return std::nullopt;
    return n;
}

namespace {

constexpr const char* Section = SettingsSection;
constexpr std::size_t ValueArea = SettingsValueArea;
// A password or token longer than this is not one.
constexpr std::size_t SecretLimit = 64 * 1024;
// A bundle of every public CA is about 200 KiB.
constexpr std::uint64_t CaFileLimit = 16 * 1024 * 1024;

// Value is Word, in any case of ASCII letters.
bool Is(const std::string& Value, std::string_view Word) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return Value.size() == Word.size() &&
           std::equal(Value.begin(), Value.end(), Word.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

// A secret as the server is given it: UTF-8, whatever its source wrote it in. A byte-order
// mark decides; else the detector, preferring the system's file code page. Bytes valid in no
// encoding are left as they are.
void SecretToUtf8(std::string& Text) {
    std::string work = Text;
    if (TakeTextMark(work) == TTextMark::None) {
        kanji::TDetected found;
        std::size_t bad = 0;
        if (kanji::DetectEncoding(work, FileCodePage(), "auto", found, bad) &&
            found.Cp.Kind != TCodePageKind::Utf8) {
            std::string utf8 = CodePageToUtf8(work, found.Cp);
            SecureZero(work.data(), work.size());
            work.swap(utf8);
        }
    }
    SecureZero(Text.data(), Text.size());
    Text.swap(work);
    SecureZero(work.data(), work.size());
}

void DropOneLineEnd(std::string& Text) {
    if (!Text.empty() && Text.back() == '\n') {
        Text.pop_back();
        if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    }
}

// Runs Command through /bin/sh -c under the run's time-out; its standard output is the
// secret.
TSecret RunPasswordCommand(const std::string& Command, int TimeoutMs) {
    // Room for a line end after the longest secret.
    TCommandRun run = RunPasswordHelper(Command, TimeoutMs, SecretLimit + 2);
    switch (run.End) {
    case TCommandRun::TEnd::NotRun:
        throw ESettingsError("password_command cannot be run: " + run.Why);
    case TCommandRun::TEnd::TimedOut:
        throw ESettingsError("password_command did not finish within " +
                             std::to_string(TimeoutMs / 1000) + " s (timeout); it was stopped");
    case TCommandRun::TEnd::TooMuch:
        throw ESettingsError("password_command wrote more than 64 KiB; it was stopped");
    case TCommandRun::TEnd::Signalled:
        throw ESettingsError("password_command was ended by signal " + std::to_string(run.Status));
    case TCommandRun::TEnd::Exited:
        break;
    }
    if (run.Status != 0)
        throw ESettingsError("password_command failed (exit status " + std::to_string(run.Status) +
                             ")");
    SecretToUtf8(run.Output.Value());
    DropOneLineEnd(run.Output.Value());
    if (run.Output.Value().size() > SecretLimit)
        throw ESettingsError("password_command wrote more than 64 KiB");
    return std::move(run.Output);
}

// Opened without waiting (a FIFO would hold the run for ever) and taken only while it is a
// regular file.
TFileHandle OpenRegular(const char* Key, const std::string& Path) {
    TFileHandle fd = OpenFile(Path, ofRead);
    if (!fd)
        throw ESettingsError(std::string(Key) + " " + Path +
                             " cannot be opened: " + ErrorText(errno));
    TFileInfo info;
    if (!FileInfoOf(fd.Get(), info) || info.Kind != TFileKind::Regular)
        throw ESettingsError(std::string(Key) + " " + Path + " is not a regular file");
    return fd;
}

// The first line of Path, which only its owner may read.
TSecret ReadPasswordFile(const std::string& Path) {
    TFileHandle fd = OpenRegular("password_file", Path);
    TFileInfo info;
    if (!FileInfoOf(fd.Get(), info) || info.OthersMayRead)
        throw ESettingsError("password_file " + Path + " " + OthersMayReadAdvice());
    TSecret secret;
    secret.Reserve(4096);
    char chunk[4096];
    // Enough for the longest line and its CR LF: a longer one is refused, never cut. In
    // UTF-16 a byte 0x0A is no line end, so such a file is read whole (up to the limit).
    const auto utf16 = [&] {
        const std::string& t = secret.Value();
        return t.size() >= 2 &&
               ((t[0] == '\xFF' && t[1] == '\xFE') || (t[0] == '\xFE' && t[1] == '\xFF'));
    };
    for (;;) {
        const std::int64_t n = ReadBytes(fd.Get(), chunk, sizeof chunk);
        if (n <= 0) break;
        secret.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
        if ((!utf16() && secret.Value().find('\n') != std::string::npos) ||
            secret.Value().size() > 2 * SecretLimit + 4)
            break;
    }
    SecureZero(chunk, sizeof chunk);
    SecretToUtf8(secret.Value());
    std::string& text = secret.Value();
    std::size_t end = std::min(text.find('\n'), text.size());
    if (end < text.size() && end > 0 && text[end - 1] == '\r') --end;
    if (end > SecretLimit)
        throw ESettingsError("password_file " + Path + ": its first line is longer than 64 KiB");
    SecureZero(text.data() + end, text.size() - end);
    text.resize(end);
    return secret;
}

// The trusted CAs of tls_ca_file, read and checked now: the connection must not be open
// when the file turns out to be unusable.
std::string ReadCaFile(const std::string& Path) {
    TFileHandle fd = OpenRegular("tls_ca_file", Path);
    std::string pem;
    switch (ReadToEnd(fd.Get(), pem, CaFileLimit)) {
    case TReadEnd::Eof:
        break;
    case TReadEnd::Limit:
        throw ESettingsError("tls_ca_file " + Path + " is larger than " +
                             std::to_string(CaFileLimit) + " bytes");
    case TReadEnd::Failed:
        throw ESettingsError("tls_ca_file " + Path + " cannot be read: " + ErrorText(errno));
    }
    if (!CaCertificatesUsable(pem))
        throw ESettingsError("tls_ca_file " + Path + " holds no PEM certificate");
    return pem;
}

// A relative path in a settings file is taken from the file's folder: a scheduled job starts
// in some other current folder.
std::string BesideSettings(const TIniFile& Settings, const std::string& Path) {
    if (Path.empty() || IsAbsolutePath(Path) || Settings.Path().empty()) return Path;
    return JoinPath(FolderOfPath(Settings.Path()), Path);
}

// The code page of a settings file without a byte-order mark, found as a body's is.
TCodePage GuessSettingsCodePage(std::string_view Bytes) {
    std::string text(Bytes);
    kanji::TDetected found;
    std::size_t bad = 0;
    if (!kanji::DetectEncoding(text, FileCodePage(), "auto", found, bad) || found.FromIso2022)
        return FileCodePage();
    return found.Cp;
}

TSecret FindPassword(const TIniFile& Settings, const TSubmissionCheck& Check) {
    const std::string command = Settings.ReadString(Section, "password_command", "", ValueArea);
    if (!command.empty()) {
        // A dry run does not ask the helper: a keyring may want someone to unlock it.
        if (!Check.RunPasswordCommand) return TSecret(std::string("<not asked>"));
        return RunPasswordCommand(command, Check.TimeoutMs);
    }
    const std::string file = Settings.ReadString(Section, "password_file", "", ValueArea);
    if (!file.empty()) return ReadPasswordFile(BesideSettings(Settings, file));
    if (TSecret env; EnvironmentSecret("QUILLO_PASSWORD", env)) {
        SecretToUtf8(env.Value());
        if (env.Value().size() > SecretLimit)
            throw ESettingsError("QUILLO_PASSWORD is longer than 64 KiB");
        return env;
    }
    throw ESettingsError("a login is set (auth) but no password: set password_command, "
                         "password_file or QUILLO_PASSWORD");
}

// The optional max_size: a positive number of bytes.
std::uint64_t SizeSetting(const TIniFile& Ini, const std::string& Path) {
    const auto value = Ini.Value(Section, "max_size");
    if (!value || value->empty()) return DefaultMaxSourceSize;
    const std::optional<std::uint64_t> n = WholeNumber(*value, UINT64_MAX);
    if (!n || *n == 0)
        throw ESettingsError("Settings file " + Path + ": max_size=" + *value +
                             " is not a positive number of bytes");
    return *n;
}

// The optional timeout: whole seconds, 0 for no limit; missing, 600, the longest wait RFC
// 5321 asks of a client, so no wait lasts for ever. Seconds too many for the millisecond
// count are held at the largest it can take.
int TimeoutSetting(const TIniFile& Ini, const std::string& Path) {
    const auto value = Ini.Value(Section, "timeout");
    if (!value || value->empty()) return 600000;
    const std::optional<std::uint64_t> n = WholeNumber(*value, INT_MAX);
    if (!n)
        throw ESettingsError("Settings file " + Path + ": timeout=" + *value +
                             " is not a whole number of seconds (0: no limit)");
    return *n > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : static_cast<int>(*n) * 1000;
}

} // namespace

namespace {

// Every key the program reads from the section.
constexpr const char* KnownKeys[] = {
    "host",
    "user",
    "address",
    "name",
    "bcc",
    "errdlg",
    "port",
    "timeout",
    "max_size",
    "charset",
    "input_charset",
    "tls",
    "tls_verify",
    "tls_ca_file",
    "auth",
    "login",
    "helo_name",
    "password_command",
    "password_file",
    "greeting",
    // The built-in OAuth2 sign-in.
    "oauth2_provider",
    "oauth2_flow",
    "oauth2_client_id",
    "oauth2_tenant",
    "oauth2_client_secret",
    "oauth2_scope",
    "oauth2_device_endpoint",
    "oauth2_authorization_endpoint",
    "oauth2_token_endpoint",
};

void WarnUnknownKeys(const TIniFile& File, const std::string& Path,
                     std::vector<std::string>& Warnings) {
    for (const std::string& key : File.Keys(Section)) {
        const bool known = std::any_of(std::begin(KnownKeys), std::end(KnownKeys),
                                       [&](const char* k) { return Is(key, k); });
        if (!known)
            Warnings.push_back("warning: unknown key \"" + key + "\" in [" + Section + "] of " +
                               Path + " is ignored");
    }
}

} // namespace

TSettings ReadSettingsFile(const TSettingsPlace& Place, TSettingsFiles& Files) {
    // A folder that is not there is a mistake in QUILLO_HOME, not a first start: nothing
    // would be found, and nothing written could be found again. The user's own folder is
    // made on the first save.
    const std::string& Path = Place.IniPath;
    const std::string folder = FolderOfPath(Path);
    TFileInfo info;
    if (!Place.Personal && !PathInfoOf(folder, info))
        throw ESettingsError("Settings folder " + folder + " does not exist");
    if (!Place.Personal && info.Kind != TFileKind::Folder)
        throw ESettingsError("Settings folder " + folder + " is not a folder");
    if (!Files.Own.Load(Path, MaxIniFileSize, GuessSettingsCodePage))
        throw ESettingsError("Settings file " + Path + " cannot be read: " + Files.Own.Error());
    // Settings others may change would let them run a program as this user (or root), read
    // a file with this user's rights, or copy every mail to themselves.
    const auto namesPrograms = [](const TIniFile& File) {
        return File.Value(Section, "password_command") || File.Value(Section, "password_file");
    };
    if (const std::string why = UntrustedSettings(Path, false, namesPrograms(Files.Own));
        !why.empty())
        throw ESettingsError(why);
    TSettings s;
    Files.HasDefaults = false;
    if (!Place.DefaultsPath.empty()) {
        if (!Files.Defaults.Load(Place.DefaultsPath, MaxIniFileSize, GuessSettingsCodePage))
            throw ESettingsError("Settings file " + Place.DefaultsPath +
                                 " cannot be read: " + Files.Defaults.Error());
        Files.HasDefaults = Files.Defaults.Exists();
        if (const std::string why =
                UntrustedSettings(Place.DefaultsPath, true, namesPrograms(Files.Defaults));
            Files.HasDefaults && !why.empty())
            throw ESettingsError(why);
    }
    if (Files.HasDefaults) {
        // The user's keys win; the system's fill in the rest.
        Files.Merged.LoadText(Files.Own.Text(), GuessSettingsCodePage);
        Files.Merged.SetPath(Path);
        for (const std::string& key : Files.Defaults.Keys(Section))
            if (!Files.Own.Value(Section, key)) {
                std::string value = *Files.Defaults.Value(Section, key);
                // A file the defaults name lies beside them, not beside the user's file.
                if (key == "tls_ca_file" || key == "password_file")
                    value = BesideSettings(Files.Defaults, value);
                Files.Merged.WriteString(Section, key, value);
            }
        WarnUnknownKeys(Files.Defaults, Place.DefaultsPath, s.Warnings);
    }
    WarnUnknownKeys(Files.Own, Path, s.Warnings);
    const TIniFile& File = Files.Effective();
    for (std::size_t i = 0; i < SettingsTextKeys.size(); ++i)
        s.Texts[i] = File.ReadString(Section, SettingsTextKeys[i], "", ValueArea);
    s.ErrDlg = File.ReadInteger(Section, "errdlg", 1) != 0;
    s.Port = File.ReadInteger(Section, "port", 25);
    // Optional, never written: seconds per network wait; 0 written out means none.
    s.TimeOut = TimeoutSetting(File, Path);
    // Optional, never written: auto (empty), iso-2022-jp or utf-8.
    s.Charset = File.ReadString(Section, "charset", "", ValueArea);
    // Optional, never written: the body's encoding, auto (empty) or a name.
    s.InputCharset = File.ReadString(Section, "input_charset", "", ValueArea);
    // Optional, never written: the largest body file or attachment.
    s.MaxSize = SizeSetting(File, Path);
    return s;
}

TSettingsSave WriteSettingsFile(TSettingsFiles& Files, const TSettingsTexts& Texts,
                                const TSettingsTexts& TextsRead, bool ErrDlg, int Port,
                                bool OnlyNew, const TSettingsPlace& Place, std::string& Error) {
    Error.clear();
    TIniFile& File = Files.Own;
    const std::string& Path = Place.IniPath;
    if (OnlyNew) {
        // Looked at again now: a file that appeared meanwhile is not replaced either. A
        // link to a missing file counts as missing.
        TFileInfo info;
        if (File.Exists() || PathInfoOf(Path, info)) return TSettingsSave::Kept;
    }
    const std::string before = File.Text();
    const auto put = [&](const char* Key, const std::string& Value) {
        const auto own = File.Value(Section, Key);
        // A value the system-wide defaults give stays theirs: it is not copied in.
        if (!own && Files.HasDefaults && Files.Defaults.Value(Section, Key) == Value) return;
        // A line that already says it stays as it is, comments and quotes included.
        if (own != Value) File.WriteString(Section, Key, Value);
    };
    for (std::size_t i = 0; i < SettingsTextKeys.size(); ++i) {
        // A value cut on reading and not edited is written back whole.
        const auto whole = Files.Effective().Value(Section, SettingsTextKeys[i]);
        put(SettingsTextKeys[i], Texts[i] == TextsRead[i] && whole ? *whole : Texts[i]);
    }
    put("errdlg", ErrDlg ? "1" : "0");
    put("port", std::to_string(Port));
    if (File.Exists() && File.Text() == before) return TSettingsSave::Kept;
    // The user's own folder is made on the first save; the file names servers and accounts,
    // so a new one there is the user's alone.
    if (Place.Personal && !MakeFolders(FolderOfPath(Path), Error)) return TSettingsSave::Failed;
    // A new file is its owner's alone wherever it is made: it names servers and accounts.
    return File.UpdateFile(Error, 0600) ? TSettingsSave::Written : TSettingsSave::Failed;
}

bool IsLoopbackHost(const std::string& Host) {
    if (Is(Host, "localhost")) return true;
    // Dotted decimal only, each part 0 to 255 without a leading zero, the first 127.
    int parts = 0, first = -1;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t end = at;
        while (end < Host.size() && Host[end] >= '0' && Host[end] <= '9')
            ++end;
        const std::size_t digits = end - at;
        if (digits == 0 || digits > 3 || (digits > 1 && Host[at] == '0')) return false;
        if (std::stoi(Host.substr(at, digits)) > 255) return false;
        if (parts++ == 0) first = std::stoi(Host.substr(at, digits));
        if (parts < 4 && (end >= Host.size() || Host[end] != '.')) return false;
        at = end + 1;
    }
    return at == Host.size() + 1 && first == 127;
}

void ReadSubmissionSettings(const TIniFile& Settings, const std::string& User,
                            const std::string& Host, TSubmission& Out,
                            const TSubmissionCheck& Check) {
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
    if (Out.Tls != TTlsMode::Off && !TlsAvailable())
        throw ESettingsError("tls=" + tls + " is not available in this build yet");

    const std::string verify = key("tls_verify");
    if (verify.empty() || verify == "1")
        Out.TlsVerify = true;
    else if (verify == "0")
        Out.TlsVerify = false;
    else
        throw ESettingsError("tls_verify=" + verify + " is not 1 or 0");

    Out.TlsCaFile = key("tls_ca_file");
    Out.TlsCaPem.clear();
    Out.TlsCaFile = BesideSettings(Settings, Out.TlsCaFile);
    if (!Out.TlsCaFile.empty()) Out.TlsCaPem = ReadCaFile(Out.TlsCaFile);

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
    else if (Is(auth, "oauth2"))
        Out.Auth = TAuthMechanism::XOAuth2; // with a token from the built-in sign-in
    else
        throw ESettingsError("auth=" + auth +
                             " is not none, plain, login, xoauth2, oauth2 or auto");
    // A login waits for TLS too: without it the password would go out as it stands.
    if (Out.Auth != TAuthMechanism::None && !TlsAvailable())
        throw ESettingsError("auth=" + auth + " is not available in this build yet");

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
    // An OAuth2 account is the mailbox itself.
    if (Out.Login.empty() && Is(auth, "oauth2")) Out.Login = key("address");
    if (Out.Login.empty()) Out.Login = User;
    if (Out.Login.empty()) throw ESettingsError("auth is set but neither login nor user is");
    if (Out.Tls == TTlsMode::Off && !IsLoopbackHost(Host))
        throw ESettingsError("auth without tls would send the password unencrypted to " + Host +
                             "; set tls=starttls or tls=implicit");
    Out.Password =
        Is(auth, "oauth2") ? OAuth2Password(Settings, Out, Check) : FindPassword(Settings, Check);
    if (Out.Password.Empty()) throw ESettingsError("the password is empty");
}

} // namespace quillo

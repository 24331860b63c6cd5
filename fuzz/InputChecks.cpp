// Checks of the parsers that read what a user, a settings file or a server hands over: the
// recipient list, the EHLO reply, whole replies and the login exchange (the real client over
// a loopback connection), the TLS and login settings, and the message built from a command
// line and settings.
#include "Checks.h"
#include "app/Main.h"
#include "app/Settings.h"
#include "app/Ui.h"
#include "net/TlsChannel.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "smtp/Address.h"
#include "smtp/AddressList.h"
#include "smtp/Failures.h"
#include "smtp/Nmsmtp.h"
#include "smtp/Submission.h"
#include "support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillo::fuzz {

namespace {

void Require(bool Condition, const std::string& What) {
    if (!Condition) throw TViolation(What);
}

std::vector<std::string> SplitLines(std::string_view Input) {
    std::vector<std::string> lines;
    while (!Input.empty()) {
        const std::size_t lf = Input.find('\n');
        const std::size_t n = lf == std::string_view::npos ? Input.size() : lf + 1;
        lines.emplace_back(Input.substr(0, n));
        Input.remove_prefix(n);
    }
    return lines;
}

std::string Upper(std::string_view Text) {
    std::string out(Text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<std::string> Addresses(const std::vector<TListMailbox>& List) {
    std::vector<std::string> out;
    for (const TListMailbox& m : List)
        out.push_back(m.Address);
    return out;
}

// A peer on 127.0.0.1 for one connection at a time: it sends its script as soon as the client
// connects, then hears what the client says until it closes (or 2 s pass).
class TScriptedPeer {
public:
    TScriptedPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(a.sin_port);
    }
    int Port() const { return port_; }

    void Start(std::string Script) {
        heard_.clear();
        thread_ = std::thread([this, script = std::move(Script)] { Serve(script); });
    }
    std::string Finish() {
        thread_.join();
        return heard_;
    }

private:
    void Serve(const std::string& Script) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) return;
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        for (std::size_t done = 0; done < Script.size();) {
            const ssize_t n = ::send(c, Script.data() + done, Script.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            heard_.append(buf, static_cast<std::size_t>(n));
        }
        ::close(c);
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string heard_;
};

TScriptedPeer& Peer() {
    static TScriptedPeer peer;
    return peer;
}

// The reply rule, as stated: a line is three digits, the first 2 to 5, then a blank, a "-"
// (another line follows) or the line end; every line of a reply has the same code.
struct TExpectedReply {
    enum { Whole, NotAReply, Closed } Kind = Closed;
    int Code = 0;
    std::size_t Next = 0; // the line after it
};

TExpectedReply NextReply(const std::vector<std::string>& Lines, std::size_t From) {
    TExpectedReply r;
    for (std::size_t i = From; i < Lines.size(); ++i) {
        std::string_view l = Lines[i];
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.remove_suffix(1);
        const bool digits = l.size() >= 3 && l[0] >= '2' && l[0] <= '5' && l[1] >= '0' &&
                            l[1] <= '9' && l[2] >= '0' && l[2] <= '9';
        // A CR inside the line is text; only the line's own end counts as its end.
        const bool end = l.size() == 3;
        if (!digits || (!end && l[3] != ' ' && l[3] != '-')) {
            r.Kind = TExpectedReply::NotAReply;
            return r;
        }
        const int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
        if (i > From && code != r.Code) {
            r.Kind = TExpectedReply::NotAReply;
            return r;
        }
        r.Code = code;
        if (end || l[3] == ' ') {
            r.Kind = TExpectedReply::Whole;
            r.Next = i + 1;
            return r;
        }
    }
    return r;
}

// Every client for these checks: loopback, a short time-out, no status reports.
void SetUp(TNMSMTP& Client) {
    Client.Host = "127.0.0.1";
    Client.Port = Peer().Port();
    Client.TimeOut = 2000;
    Client.UserID = "fuzz.example";
}

// A silent screen for the message check.
class TQuietUi : public Ui {
public:
    void MessageBox(const std::string&, const std::string&, TMsgIcon) override {}
    void ErrorBox(const std::string&) override {}
    void Beep() override {}
    void RunSetup(TfrmMain&) override {}
    void ShowAbout(TfrmAbout&) override {}
    void Diagnostic(const std::string&) override {}
};

// Standard output goes to a memory file while Run runs; what was written is returned.
template <typename F> std::string CaptureStdout(F Run) {
    const int mem = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
    const int saved = ::dup(1);
    ::dup2(mem, 1);
    try {
        Run();
    } catch (...) {
        ::dup2(saved, 1);
        ::close(saved);
        ::close(mem);
        throw;
    }
    ::dup2(saved, 1);
    ::close(saved);
    std::string out(static_cast<std::size_t>(::lseek(mem, 0, SEEK_END)), '\0');
    if (::pread(mem, out.data(), out.size(), 0) < 0) out.clear();
    ::close(mem);
    return out;
}

// The header field Name of a message (folded lines joined), or nothing.
std::optional<std::string> HeaderField(std::string_view Header, std::string_view Name) {
    std::size_t at = 0;
    while (at < Header.size()) {
        std::size_t end = Header.find("\r\n", at);
        if (end == std::string_view::npos) end = Header.size();
        while (end + 2 < Header.size() && (Header[end + 2] == ' ' || Header[end + 2] == '\t'))
            end = Header.find("\r\n", end + 2) == std::string_view::npos
                      ? Header.size()
                      : Header.find("\r\n", end + 2);
        const std::string_view field = Header.substr(at, end - at);
        if (field.size() > Name.size() && field[Name.size()] == ':' &&
            Upper(field.substr(0, Name.size())) == Upper(Name)) {
            std::string value(field.substr(Name.size() + 1));
            for (std::size_t fold; (fold = value.find("\r\n")) != std::string::npos;)
                value.erase(fold, 2);
            return value;
        }
        at = end + 2;
    }
    return std::nullopt;
}

// A certificate of a throw-away CA, for the CA file fixtures.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBgjCCASmgAwIBAgIUIFobmt/n58KMZNkKmPIXAJppw/IwCgYIKoZIzj0EAwIw
FzEVMBMGA1UEAwwMRnV6eiBUZXN0IENBMB4XDTI2MTIxMzAwMzYzMFoXDTM2MTIx
MDAwMzYzMFowFzEVMBMGA1UEAwwMRnV6eiBUZXN0IENBMFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEh+2XfGcwbjZzRNvjWDMbKySNYW6etiSjPfPE+9GlnExRpsf0
PIkjmbOYMrB/r2gYnH59rH1NkYMV/1myRWQQ5qNTMFEwHQYDVR0OBBYEFBrTLnzL
H2N8VnxBBE6S6R+I1bE/MB8GA1UdIwQYMBaAFBrTLnzLH2N8VnxBBE6S6R+I1bE/
MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgBnTcmfej9UKpIy7x
WTDJdKbl/8i2UVrxprH/tnec5x8CIEV15sdrIxIe9ajOekGr7R2pZVoLb87yFXPu
96sKOrSY
-----END CERTIFICATE-----
)";

} // namespace

void CheckAddressList(std::string_view Input) {
    std::vector<TListMailbox> list;
    std::string why;
    if (!ParseAddressList(Input, list, why)) {
        Require(!why.empty(), "a list refused without a reason");
        Require(list.empty(), "a refused list left mailboxes behind");
        return;
    }
    std::string joined;
    for (const TListMailbox& m : list) {
        const std::string entry = m.Entry();
        Require(!m.Address.empty(), "an empty address");
        Require(ExtractAddressOf(entry) == m.Address,
                "the entry \"" + entry + "\" does not give back its address");
        Require(entry.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                "a line break or NUL in an entry");
        joined += (joined.empty() ? "" : ", ") + entry;
    }
    // The To line, read again, names the same addresses in the same order.
    std::vector<TListMailbox> again;
    Require(ParseAddressList(joined, again, why), "the To line \"" + joined + "\" is no list");
    Require(Addresses(again) == Addresses(list), "the To line names other addresses");
}

void CheckEhloReply(std::string_view Input) {
    const std::vector<std::string> lines = SplitLines(Input);
    const TEhloReply reply = ParseEhloReply(lines);
    // What the lines after the first say, keyword by keyword (blank- or tab-separated words
    // after the code and its separator).
    bool startTls = false;
    bool size = false;
    std::vector<std::string> offered;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.remove_suffix(1);
        l = l.size() > 4 ? l.substr(4) : std::string_view();
        std::vector<std::string> words;
        for (std::size_t at = 0; at < l.size();) {
            const std::size_t start = l.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            const std::size_t end = std::min(l.find_first_of(" \t", start), l.size());
            words.emplace_back(l.substr(start, end - start));
            at = end;
        }
        if (words.empty()) continue;
        const std::string keyword = Upper(words[0]);
        if (keyword == "STARTTLS") startTls = true;
        if (keyword == "SIZE") size = true;
        if (keyword == "AUTH" || keyword.rfind("AUTH=", 0) == 0) {
            if (keyword != "AUTH" && keyword.size() > 5) offered.push_back(keyword.substr(5));
            for (std::size_t w = 1; w < words.size(); ++w)
                offered.push_back(Upper(words[w]));
        }
    }
    Require(reply.StartTls == startTls, "STARTTLS misread");
    Require((reply.Size >= 0) == size, "SIZE misread");
    for (const std::string& m : reply.AuthMechanisms) {
        Require(!m.empty() && m == Upper(m), "a mechanism not in upper case");
        Require(std::count(reply.AuthMechanisms.begin(), reply.AuthMechanisms.end(), m) == 1,
                "a mechanism listed twice");
        Require(std::find(offered.begin(), offered.end(), m) != offered.end(),
                "a mechanism nobody offered: " + m);
    }
    for (const std::string& m : offered)
        Require(reply.Offers(m), "an offered mechanism was missed: " + m);
}

void CheckReplyReader(std::string_view Input) {
    // The server's bytes, whole lines only, as the greeting and the reply to HELO.
    std::string script(Input.substr(0, 8192));
    if (!script.empty() && script.back() != '\n') script += '\n';
    const std::vector<std::string> lines = SplitLines(script);
    const TExpectedReply greeting = NextReply(lines, 0);
    TExpectedReply helo;
    if (greeting.Kind == TExpectedReply::Whole && greeting.Code < 400)
        helo = NextReply(lines, greeting.Next);

    TNMSMTP client;
    SetUp(client);
    Peer().Start(script);
    std::string outcome;
    int code = 0;
    try {
        client.Connect();
        outcome = "connected";
        client.CloseQuietly();
    } catch (const EProtocolError&) {
        outcome = "not a reply";
    } catch (const ERefusal& e) {
        outcome = "refused";
        code = e.Code;
    } catch (const ESockError&) {
        outcome = "closed";
    }
    Peer().Finish();

    const TExpectedReply& last =
        greeting.Kind == TExpectedReply::Whole && greeting.Code < 400 ? helo : greeting;
    std::string expected;
    int expectedCode = 0;
    if (last.Kind == TExpectedReply::NotAReply) {
        expected = "not a reply";
    } else if (last.Kind == TExpectedReply::Closed) {
        expected = "closed";
    } else if (&last == &greeting) {
        expected = "refused";
        expectedCode = greeting.Code;
    } else if (helo.Code < 300) {
        expected = "connected";
    } else {
        expected = "refused";
        expectedCode = helo.Code;
    }
    Require(outcome == expected,
            "the client saw \"" + outcome + "\" where the rule says \"" + expected + "\"");
    Require(code == expectedCode, "the refusal carries another code");
}

void CheckLogin(std::string_view Input) {
    // First byte: the mechanism asked for; the rest: what the server says, whole lines.
    static const TAuthMechanism mechanisms[] = {TAuthMechanism::Plain, TAuthMechanism::Login,
                                                TAuthMechanism::XOAuth2, TAuthMechanism::Auto};
    const TAuthMechanism mechanism =
        Input.empty() ? TAuthMechanism::Plain
                      : mechanisms[static_cast<unsigned char>(Input.front()) % 4];
    if (!Input.empty()) Input.remove_prefix(1);
    std::string script(Input.substr(0, 8192));
    if (!script.empty() && script.back() != '\n') script += '\n';
    std::size_t replies = 0;
    for (const std::string& line : SplitLines(script))
        if (line.size() < 4 || line[3] != '-') ++replies;

    static const std::string password = "fuzz-secret-pw";
    TNMSMTP client;
    SetUp(client);
    client.Submission.Auth = mechanism;
    client.Submission.Login = "taro";
    client.Submission.Password = TSecret(password);
    Peer().Start(script);
    bool connected = false;
    try {
        client.Connect();
        connected = true;
        client.CloseQuietly();
    } catch (const ERefusal&) {
    } catch (const ENotOffered&) {
    } catch (const EProtocolError&) {
    } catch (const ESockError&) {
    }
    const std::string heard = Peer().Finish();
    Require(heard.find(password) == std::string::npos, "the password went out in clear");
    std::size_t commands = 0;
    for (std::size_t at = heard.find("\r\n"); at != std::string::npos;
         at = heard.find("\r\n", at + 2))
        ++commands;
    // Every command waits for its reply, so no flood of replies makes the client talk on.
    Require(commands <= replies + 1, "the client said more than it was answered");
    if (connected)
        Require(heard.find("\r\nAUTH ") != std::string::npos, "connected without a login");
}

void CheckSubmissionSettings(std::string_view Input) {
    // Fixtures the file keys point at: the first character of a path value picks one.
    static test::TempDir dir;
    static const std::vector<std::string> files = [] {
        dir.Write("pw", "fuzz-secret-pw\n");
        ::chmod((dir / "pw").c_str(), 0600);
        dir.Write("pw-open", "fuzz-secret-pw\n");
        ::chmod((dir / "pw-open").c_str(), 0644);
        dir.Write("ca.pem", kCertificate);
        dir.Write("not-pem", "root:x:0:0:root:/root:/bin/sh\n");
        ::mkfifo((dir / "fifo").c_str(), 0600);
        return std::vector<std::string>{dir / "pw",      dir / "pw-open", dir / "ca.pem",
                                        dir / "not-pem", dir / "fifo",    dir.Path(),
                                        "/dev/null",     dir / "missing"};
    }();
    TIniFile ini;
    ini.LoadText(Input);
    for (const char* key : {"password_file", "tls_ca_file"}) {
        const auto value = ini.Value("Setup", key);
        if (value && !value->empty())
            ini.WriteString("Setup", key,
                            files[static_cast<unsigned char>(value->front()) % files.size()]);
    }
    // Nothing is run: the command stays unasked, as in a dry run.
    TSubmissionCheck check;
    check.RunPasswordCommand = false;
    check.TimeoutMs = 2000;
    const std::string host = ini.ReadString("Setup", "host", "", 256);
    const std::string user = ini.ReadString("Setup", "user", "", 256);
    TSubmission out;
    try {
        ReadSubmissionSettings(ini, user, host, out, check);
    } catch (const ESettingsError& e) {
        // The password read from the fixture never shows, unless the settings say it.
        Require(Input.find("fuzz-secret-pw") != std::string_view::npos ||
                    e.Message().find("fuzz-secret-pw") == std::string::npos,
                "a reason shows the password");
        return;
    }
    const std::string greeting = Upper(ini.ReadString("Setup", "greeting", "", 256));
    if (greeting == "HELO")
        Require(out.Tls == TTlsMode::Off && out.Auth == TAuthMechanism::None,
                "helo taken with tls or a login");
    if (out.Auth == TAuthMechanism::None) {
        Require(out.Password.Empty(), "a password without a login");
    } else {
        Require(!out.Login.empty() && !out.Password.Empty(), "a login without name or password");
        Require(out.Tls != TTlsMode::Off || IsLoopbackHost(host),
                "a password in clear to another host");
    }
    if (!out.TlsCaFile.empty())
        Require(CaCertificatesUsable(out.TlsCaPem), "a CA file taken without a certificate");
}

void CheckMessage(std::string_view Input) {
    // Lines: recipient, subject, sender name, blind copy, charset, attachment flag; the rest
    // is the body (and, after a line "--file--", the attachment's content).
    const std::vector<std::string> lines = SplitLines(Input.substr(0, 2048));
    const auto line = [&](std::size_t I) {
        std::string l = I < lines.size() ? lines[I] : std::string();
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        return l;
    };
    // A value written into quillo.ini ends at a CR, which ends a line there.
    const auto setting = [&](std::size_t I) {
        const std::string l = line(I);
        return l.substr(0, l.find('\r'));
    };
    std::size_t headLength = 0;
    for (std::size_t i = 0; i < 6 && i < lines.size(); ++i)
        headLength += lines[i].size();
    std::string_view body = Input.substr(std::min(headLength, Input.size()));
    std::string_view file;
    if (const std::size_t cut = body.find("\n--file--\n"); cut != std::string_view::npos) {
        file = body.substr(cut + 10);
        body = body.substr(0, cut);
    }
    static test::TempDir dir;
    std::string ini = "[Setup]\r\nhost=127.0.0.1\r\naddress=taro@example.com\r\n";
    ini += "name=" + line(2) + "\r\nbcc=" + line(3) + "\r\ncharset=" + line(4) + "\r\n";
    dir.Write("quillo.ini", ini);
    // A body argument starting "-f=" would name a file to read: it stays text here.
    std::string text(body);
    if (text.rfind("-f=", 0) == 0) text.insert(0, " ");
    std::vector<std::string> args = {line(0), line(1), text};
    if (!line(5).empty() && line(5)[0] == '1')
        args.push_back(dir.Write("attached.bin", std::string(file)));
    // Empty arguments are dropped, as the command line drops them; fewer than three is no run.
    std::erase(args, std::string());
    if (args.size() < 3) return;
    // An address that is not ASCII would need SMTPUTF8, which quillo does not speak; it goes
    // out as given (a known gap), so the 7-bit rule is not asked of it.
    const auto eightBit = [](std::string_view Text) {
        return std::any_of(Text.begin(), Text.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    {
        std::vector<TListMailbox> given;
        std::string why;
        // The recipient is the first argument left, which is not line 0 when that was empty.
        if (ParseAddressList(args[0], given, why))
            for (const TListMailbox& m : given)
                if (eightBit(m.Address)) return;
        if (eightBit(ExtractAddressOf(setting(3)))) return;
    }

    TQuietUi ui;
    TfrmMain form(ui, args, dir.Path());
    form.DryRun = true;
    const std::string out = CaptureStdout([&] { form.Create(); });
    if (form.ExitStatus != 0) return;
    Require(!out.empty(), "a dry run that succeeded printed nothing");

    const std::size_t split = out.find("\r\n\r\n");
    Require(split != std::string::npos, "no empty line after the envelope");
    std::vector<std::string> envelope;
    for (const std::string& command : SplitLines(out.substr(0, split + 2))) {
        if (command.rfind("RCPT TO:<", 0) == 0)
            envelope.push_back(command.substr(9, command.size() - 12));
    }
    const std::string_view message = std::string_view(out).substr(split + 4);
    // 7-bit lines of at most 998 octets, ended by CR LF and nothing else.
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t crlf = message.find("\r\n", start);
        const std::string_view l =
            message.substr(start, (crlf == std::string_view::npos ? message.size() : crlf) - start);
        Require(l.size() <= 998, "a line longer than 998 octets");
        for (const char c : l) {
            Require(static_cast<unsigned char>(c) < 0x80, "an 8-bit byte in the message");
            Require(c != '\r' && c != '\n', "a bare CR or LF in the message");
            Require(c != '\0', "a NUL in the message");
        }
        if (crlf == std::string_view::npos) break;
        start = crlf + 2;
    }
    const std::size_t headerEnd = message.find("\r\n\r\n");
    Require(headerEnd != std::string_view::npos, "no end of the header");
    const std::string_view header = message.substr(0, headerEnd + 2);
    // The envelope is the To line's addresses, then the blind copy.
    const auto to = HeaderField(header, "To");
    Require(to.has_value(), "no To line");
    std::vector<TListMailbox> list;
    std::string why;
    Require(ParseAddressList(*to, list, why), "the To line is no address list: " + why);
    std::vector<std::string> expected = Addresses(list);
    if (const std::string bcc = ExtractAddressOf(setting(3)); !bcc.empty()) expected.push_back(bcc);
    Require(envelope == expected, "the envelope is not the To line's addresses");
    // Inside the parts no line reads as the boundary: only the structure's own lines do.
    const auto type = HeaderField(header, "Content-Type");
    Require(type.has_value(), "no Content-Type");
    if (const std::size_t b = type->find("boundary=\""); b != std::string::npos) {
        const std::string boundary = "--" + type->substr(b + 10, type->find('"', b + 10) - b - 10);
        std::size_t opening = 0, closing = 0;
        for (std::size_t at = headerEnd + 4; at < message.size();) {
            const std::size_t crlf = std::min(message.find("\r\n", at), message.size());
            const std::string_view l = message.substr(at, crlf - at);
            if (l == boundary) ++opening;
            if (l == boundary + "--") ++closing;
            at = crlf + 2;
        }
        Require(opening == 2 && closing == 1, "a line of a part reads as the boundary");
    }
}

} // namespace quillo::fuzz

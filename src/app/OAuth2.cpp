/*
 * Gets OAuth2 access tokens for SMTP sign-in and keeps them in a token store file sealed with
 * SealForUser. ReadOAuth2Settings turns the oauth2_* keys into endpoints, a scope and a flow.
 * OAuth2SignInCommand runs the device or the browser flow once, so that a refresh token is stored.
 * OAuth2AccessToken later reuses the stored access token, or trades the refresh token for a new
 * one. Each token answer passes through Keep, which rewrites the account's entry in the store, and
 * TSession maps failed exchanges to ESettingsError, EOAuth2Denied or EOAuth2Unreachable, which the
 * sign-in command turns into exit statuses.
 */
#include "app/OAuth2.h"

#include "app/ExitStatus.h"
#include "app/OAuth2System.h"
#include "app/Sha256.h"
#include "net/Trace.h"
#include "platform/FileIo.h"
#include "platform/ProgramFolder.h"
#include "platform/RandomBytes.h"
#include "smtp/ReplyReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace quillo {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* Section = SettingsSection;
constexpr const char* StoreName = "quillo.tokens";
// ReadStore refuses a store file of this size or larger instead of reading a cut-off store.
constexpr std::uint64_t StoreLimit = 1024 * 1024;
// A stored access token is used while it has at least this long to live.
constexpr long long ReuseMargin = 300;
// How long the browser flow waits for the user.
constexpr auto BrowserWait = std::chrono::minutes(10);

// ASCII case-insensitive equality, and the lengths must match: "Google" equals "google", but
// "googl" does not.
bool Is(const std::string& Value, std::string_view Word) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return Value.size() == Word.size() &&
           std::equal(Value.begin(), Value.end(), Word.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

std::string Key(const TIniFile& Ini, const char* Name) {
    // An absent key reads as empty, which every caller takes as not set.
    return Ini.ReadString(Section, Name, "", SettingsValueArea);
}

void Say(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    // Flushed at once, so the prompts show before a flow sleeps or waits.
    std::fflush(stdout);
}

// --- forms, addresses, base64url ------------------------------------------------------------

std::string Escaped(std::string_view Text) {
    // Percent-encodes every byte except letters, digits and "-._~": a space becomes "%20", and the
    // UTF-8 bytes of "é" become "%C3%A9".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A form whose values may be secrets: its text is cleared when it goes.
class TForm {
public:
    TForm& Add(std::string_view Name, std::string_view Value) {
        // Pairs are joined with "&" after the first, so Add("a","1").Add("b","x y") gives
        // "a=1&b=x%20y".
        if (!text_.Empty()) text_.Append("&");
        text_.Append(Escaped(Name));
        text_.Append("=");
        text_.Append(Escaped(Value));
        return *this;
    }
    const std::string& Text() const { return text_.Value(); }

private:
    TSecret text_;
};

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    // -1 marks a non-hex character, which makes Unescaped keep the '%' as it stands.
    return -1;
}

// Decodes form text: '+' becomes a space and "%XX" becomes one byte, so "a%41+b" gives "aA b"; a
// '%' without two hex digits after it stays as it is.
std::string Unescaped(std::string_view Text) {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '+') {
            out += ' ';
        } else if (Text[i] == '%' && i + 2 < Text.size() && HexValue(Text[i + 1]) >= 0 &&
                   HexValue(Text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(Text[i + 1]) * 16 + HexValue(Text[i + 2]));
            i += 2;
        } else {
            out += Text[i];
        }
    }
    return out;
}

// The value of Name in a query ("a=1&b=2"); nothing when it is not there.
std::optional<std::string> QueryValue(std::string_view Query, std::string_view Name) {
    // Walks the pairs split at '&', and the first pair whose decoded name matches wins: in
    // "code=x&state=y", "state" gives "y". A matching pair without '=' gives an empty value.
    while (!Query.empty()) {
        const std::size_t amp = Query.find('&');
        const std::string_view pair = Query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (Unescaped(pair.substr(0, eq)) == Name)
            return eq == std::string_view::npos ? std::string() : Unescaped(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        Query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Base64url without padding: each three bytes give four characters, and a last one or two bytes
// give two or three, so 32 bytes give 43 characters and 16 give 22.
std::string Base64Url(const std::uint8_t* Data, std::size_t Size) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < Size; i += 3) {
        const std::uint32_t n = std::uint32_t(Data[i]) << 16 |
                                (i + 1 < Size ? std::uint32_t(Data[i + 1]) << 8 : 0) |
                                (i + 2 < Size ? Data[i + 2] : 0);
        out += abc[n >> 18 & 63];
        out += abc[n >> 12 & 63];
        if (i + 1 < Size) out += abc[n >> 6 & 63];
        if (i + 2 < Size) out += abc[n & 63];
    }
    return out;
}

std::string RandomText(std::size_t Bytes) {
    std::uint8_t buffer[64] = {};
    // A short fill raises ESettingsError, so a sign-in never goes on with bytes that are not
    // random.
    if (FillRandom(buffer, Bytes) != Bytes)
        throw ESettingsError("this system gives no random numbers for the sign-in");
    std::string text = Base64Url(buffer, Bytes);
    // The raw bytes are wiped once they are encoded.
    SecureZero(buffer, sizeof buffer);
    return text;
}

// The host of an https address, for messages.
std::string HostOf(const std::string& Url) {
    std::size_t from = Url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    const std::size_t to = Url.find_first_of("/?#", from);
    return Url.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// --- the exchanges -------------------------------------------------------------------------

// One form posted and its JSON answer. The trace gets the address, the status line and the
// error code; never the form or the answer, which carry codes and tokens.
struct TExchange {
    int Status = 0;
    json Answer;
    std::string Error; // the answer's "error", empty for none
    std::string Description;
};

class TSession {
public:
    // The trace is built from the environment and may be absent, so each use checks it first.
    explicit TSession(const TOAuth2Settings& S) : s_(S), trace_(TTrace::FromEnvironment()) {}

    TExchange Post(const std::string& Url, const TForm& Form) {
        if (trace_) trace_->Note("POST " + Url);
        THttpPost request;
        request.Url = Url;
        request.Form = Form.Text();
        request.CaPem = s_.CaPem;
        request.Verify = s_.Verify;
        request.TimeoutMs = s_.TimeoutMs;
        THttpAnswer answer;
        std::string why;
        const bool answered = HttpPost(request, answer, why);
        // The form may hold codes, a client secret or tokens, so its copy in the request is wiped
        // whether or not an answer came.
        SecureZero(request.Form.data(), request.Form.size());
        if (!answered) {
            if (trace_) trace_->Note("no answer: " + why);
            throw EOAuth2Unreachable("the sign-in service " + HostOf(Url) +
                                     " cannot be reached: " + Printable(why));
        }
        if (trace_) trace_->Note("HTTP " + std::to_string(answer.Status));
        TExchange x;
        x.Status = answer.Status;
        // Parsed without exceptions: a body that is not JSON gives a discarded value, checked
        // below. The body is wiped after parsing because it may carry tokens.
        x.Answer = json::parse(answer.Body, nullptr, false);
        SecureZero(answer.Body.data(), answer.Body.size());
        if (x.Answer.is_discarded() || !x.Answer.is_object()) {
            // A non-JSON answer with a 5xx, 429 or 408 status is told as a passing failure worth
            // retrying, and any other as a service that is not OAuth2; both raise
            // EOAuth2Unreachable.
            if (answer.Status >= 500 || answer.Status == 429 || answer.Status == 408)
                throw EOAuth2Unreachable("the sign-in service " + HostOf(Url) + " failed (HTTP " +
                                         std::to_string(answer.Status) + "); try again later");
            throw EOAuth2Unreachable("the sign-in service " + HostOf(Url) +
                                     " did not answer as an OAuth2 service (HTTP " +
                                     std::to_string(answer.Status) + ")");
        }
        x.Error = Text(x.Answer, "error");
        // The description is cut to 300 characters and made printable before any message can carry
        // it.
        x.Description = Printable(Text(x.Answer, "error_description").substr(0, 300));
        if (trace_ && !x.Error.empty()) trace_->Note("error " + Printable(x.Error));
        return x;
    }

    // A failed token request as the user reads it.
    [[noreturn]] void Refused(const TExchange& X, const std::string& Url) {
        const std::string said =
            X.Error.empty() ? "HTTP " + std::to_string(X.Status) : Printable(X.Error);
        const std::string more = X.Description.empty() ? "" : ": " + X.Description;
        // Server trouble (5xx, 429) raises EOAuth2Unreachable; error codes about the client's
        // registration raise ESettingsError and point at the keys; any other refusal raises
        // EOAuth2Denied.
        if (X.Status >= 500 || X.Status == 429)
            throw EOAuth2Unreachable("the sign-in service " + HostOf(Url) + " failed (" + said +
                                     "); try again later");
        if (X.Error == "invalid_client" || X.Error == "unauthorized_client" ||
            X.Error == "invalid_scope" || X.Error == "unsupported_grant_type")
            throw ESettingsError("the sign-in service " + HostOf(Url) + " refused the settings (" +
                                 said + more +
                                 "); check oauth2_client_id, oauth2_client_secret and "
                                 "oauth2_tenant");
        throw EOAuth2Denied("the sign-in service " + HostOf(Url) + " refused (" + said + more +
                            ")");
    }

    static std::string Text(const json& J, const char* Name) {
        const auto it = J.find(Name);
        // A missing member, or one that is not a string, reads as empty.
        return it != J.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    // Integers are taken as they are, other numbers are truncated, and strings go through
    // WholeNumber with the limit 1 << 30, so "expires_in":"3599" gives 3599; anything else gives
    // Default.
    static long long Number(const json& J, const char* Name, long long Default) {
        const auto it = J.find(Name);
        if (it == J.end()) return Default;
        if (it->is_number_integer()) return it->get<long long>();
        if (it->is_number()) return static_cast<long long>(it->get<double>());
        // Some services give numbers as strings.
        if (it->is_string()) {
            const std::optional<std::uint64_t> n = WholeNumber(it->get<std::string>(), 1u << 30);
            if (n) return static_cast<long long>(*n);
        }
        return Default;
    }

private:
    // Held by reference, so the settings must outlive the session.
    const TOAuth2Settings& s_;
    std::unique_ptr<TTrace> trace_;
};

// A token goes into an SMTP command and a file: printable ASCII without blanks only.
bool Plausible(const std::string& Token) {
    // Rejects empty tokens, tokens over 64 KiB, and any byte outside 0x21 to 0x7E, so a blank, CR
    // or LF can never reach the SMTP command.
    return !Token.empty() && Token.size() <= 64 * 1024 &&
           std::all_of(Token.begin(), Token.end(), [](char c) { return c > ' ' && c < 127; });
}

// --- the token store -----------------------------------------------------------------------

std::string AccountKey(const TOAuth2Settings& S) {
    // Provider, tenant and login joined by spaces key the account, so one login under two tenants
    // gets two entries; google leaves the tenant empty, which gives two spaces between provider
    // and login.
    return S.Provider + " " + S.Tenant + " " + S.Login;
}

// What the store's file is. Where it is sealed for the user, who else may read it does not
// matter.
bool StoreInfoOf(TFileId File, TFileInfo& Info) {
    if (!FileInfoOf(File, Info)) return false;
    // Where StoreGuardedByMode is false, the flag is cleared, so ReadStore never refuses the file
    // for its mode.
    if (!StoreGuardedByMode()) Info.OthersMayRead = false;
    return true;
}

// The whole store; an empty object when there is none yet.
json ReadStore() {
    const std::string path = TokenStorePath();
    TFileHandle fd = OpenFile(path, ofRead);
    if (!fd) {
        // A missing file is a first sign-in, not an error; any other open failure is an error.
        if (errno == ENOENT) return json::object();
        throw ESettingsError("the token store " + path + " cannot be opened: " + ErrorText(errno));
    }
    TFileInfo info;
    if (!StoreInfoOf(fd.Get(), info) || info.Kind != TFileKind::Regular)
        throw ESettingsError("the token store " + path + " is not a regular file");
    if (info.OthersMayRead)
        throw ESettingsError("the token store " + path + " " + OthersMayReadAdvice());
    TSecret sealed;
    // Reading stops at StoreLimit bytes, and reaching that limit is an error, never a cut-off
    // store.
    switch (ReadToEnd(fd.Get(), sealed.Value(), StoreLimit)) {
    case TReadEnd::Eof:
        break;
    case TReadEnd::Limit:
        throw ESettingsError("the token store " + path + " is larger than 1 MiB");
    case TReadEnd::Failed:
        throw ESettingsError("the token store " + path + " cannot be read: " + ErrorText(errno));
    }
    TSecret plain;
    json store;
    // When unsealing fails, store stays a JSON null, which is not an object, so it falls into the
    // damaged-store error below.
    if (UnsealForUser(sealed.Value(), plain.Value()))
        store = json::parse(plain.Value(), nullptr, false);
    if (store.is_discarded() || !store.is_object())
        throw ESettingsError("the token store " + path +
                             " is damaged or another user's; remove it and run quillo --login");
    return store;
}

// Writes the account's entry into the store, replacing the file at once: a crash leaves the
// old file or the new one, never half of either.
void WriteEntry(const TOAuth2Settings& S, const json& Entry) {
    const std::string path = TokenStorePath();
    std::string why;
    if (!MakeFolders(FolderOfPath(path), why))
        throw ESettingsError("the token store's folder cannot be made: " + why);
    // The whole store is read and rewritten, so the entries of other accounts are kept; a damaged
    // store throws here before anything is written.
    json store = ReadStore();
    store["version"] = 1;
    store["accounts"][AccountKey(S)] = Entry;
    TSecret plain(store.dump(1));
    TSecret sealed(SealForUser(plain.Value()));
    // The file is created with mode 0600, and the sealed text replaces the old content in one
    // step.
    if (!ReplaceFileContent(path, sealed.Value(), why, 0600))
        throw ESettingsError("the token store " + path + " cannot be written: " + why);
}

long long Now() {
    // Wall-clock seconds, since expires_at is stored and compared across runs; the steady clock
    // serves only for waits within one run.
    return static_cast<long long>(std::time(nullptr));
}

// Stores a token answer: the refresh token (the new one, or Old when none came) and the
// access token with its end. The access token comes back.
TSecret Keep(const TOAuth2Settings& S, const TExchange& X, const std::string& Old) {
    TSecret access(TSession::Text(X.Answer, "access_token"));
    TSecret refresh(TSession::Text(X.Answer, "refresh_token"));
    // An unusable access token is taken as a passing fault of the service, while a missing refresh
    // token points at the scope settings.
    if (!Plausible(access.Value()))
        throw EOAuth2Unreachable("the sign-in service " + HostOf(S.TokenEndpoint) +
                                 " gave no usable access token; try again later");
    // A refresh answer may leave out the refresh token, so the one used for the request is kept;
    // during a sign-in Old is empty, so an answer without one fails.
    if (refresh.Empty()) refresh = TSecret(Old);
    if (!Plausible(refresh.Value()))
        throw ESettingsError("the sign-in service " + HostOf(S.TokenEndpoint) +
                             " gave no refresh token; the scope (oauth2_scope) must ask for one "
                             "(Microsoft: offline_access)");
    json entry;
    entry["refresh_token"] = refresh.Value();
    entry["access_token"] = access.Value();
    // expires_in defaults to 3600 seconds: an answer with expires_in 3599 at Now 1000 stores 4599.
    entry["expires_at"] = Now() + TSession::Number(X.Answer, "expires_in", 3600);
    WriteEntry(S, entry);
    return access;
}

std::string ReloginHint(const TOAuth2Settings& S) {
    return "; run quillo --login to sign in " + S.Login + " again";
}

// --- the flows -----------------------------------------------------------------------------

void AddClient(TForm& Form, const TOAuth2Settings& S) {
    Form.Add("client_id", S.ClientId);
    // The secret is sent only when one is set; a client without one sends its ID alone.
    if (!S.ClientSecret.Empty()) Form.Add("client_secret", S.ClientSecret.Value());
}

// RFC 8628: the user enters a short code at the service's address while this polls.
TSecret DeviceFlow(const TOAuth2Settings& S, TSession& Session) {
    TForm ask;
    // The device request carries the client ID and the scope, never the client secret.
    ask.Add("client_id", S.ClientId).Add("scope", S.Scope);
    TExchange x = Session.Post(S.DeviceEndpoint, ask);
    if (x.Status != 200 || !x.Error.empty()) Session.Refused(x, S.DeviceEndpoint);
    const std::string deviceCode = TSession::Text(x.Answer, "device_code");
    const std::string userCode = TSession::Text(x.Answer, "user_code");
    std::string uri = TSession::Text(x.Answer, "verification_uri");
    // Some services name the member verification_url, so that name is taken when verification_uri
    // is missing.
    if (uri.empty()) uri = TSession::Text(x.Answer, "verification_url");
    if (deviceCode.empty() || userCode.empty() || uri.empty())
        throw EOAuth2Unreachable("the sign-in service " + HostOf(S.DeviceEndpoint) +
                                 " did not give a code to enter");
    // The poll interval is held to 1 to 60 seconds (default 5) and the code's lifetime to 1 to
    // 3600 (default 900); 900 seconds shows as "15 minutes", and under 60 shows as 0.
    long long interval = std::clamp(TSession::Number(x.Answer, "interval", 5), 1LL, 60LL);
    const long long lifetime =
        std::clamp(TSession::Number(x.Answer, "expires_in", 900), 1LL, 3600LL);
    Say("To sign in " + S.Login + ", open\n\n    " + Printable(uri) +
        "\n\nin a browser on any device and enter the code\n\n    " + Printable(userCode) +
        "\n\nWaiting for the sign-in (the code is valid for " + std::to_string(lifetime / 60) +
        " minutes) ...\n");
    const auto deadline = Clock::now() + std::chrono::seconds(lifetime);
    for (;;) {
        // Each poll waits an interval first, so the first poll comes one interval after the
        // prompt.
        std::this_thread::sleep_for(std::chrono::seconds(interval));
        if (Clock::now() >= deadline)
            throw EOAuth2Unreachable("the code expired before the sign-in was done; run quillo "
                                     "--login again");
        TForm poll;
        poll.Add("grant_type", "urn:ietf:params:oauth:grant-type:device_code")
            .Add("device_code", deviceCode);
        AddClient(poll, S);
        x = Session.Post(S.TokenEndpoint, poll);
        if (x.Status == 200 && x.Error.empty()) return Keep(S, x, "");
        if (x.Error == "authorization_pending") continue;
        if (x.Error == "slow_down") {
            // slow_down lengthens every later wait by five seconds: 5 becomes 10, then 15.
            interval += 5;
            continue;
        }
        if (x.Error == "expired_token")
            throw EOAuth2Unreachable("the code expired before the sign-in was done; run quillo "
                                     "--login again");
        if (x.Error == "access_denied")
            throw EOAuth2Denied("the sign-in of " + S.Login + " was declined");
        // Refused always throws, so the loop ends only with a stored token or an exception.
        Session.Refused(x, S.TokenEndpoint);
    }
}

// Lines pasted by the user while the browser flow waits; read on a thread of its own, since
// the console cannot be waited on with sockets everywhere.
class TPasteReader {
public:
    TPasteReader() {
        // The detached thread holds its own copy of the shared state, so it can stay blocked on
        // std::cin after the reader is gone and still write only to live memory.
        std::thread([state = state_] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard<std::mutex> lock(state->Mutex);
                state->Lines.push_back(line);
            }
        }).detach();
    }
    std::optional<std::string> Next() {
        std::lock_guard<std::mutex> lock(state_->Mutex);
        // Never waits: with no line pending it gives nothing at once, and lines come out in the
        // order they were typed.
        if (state_->Lines.empty()) return std::nullopt;
        std::string line = state_->Lines.front();
        state_->Lines.erase(state_->Lines.begin());
        return line;
    }

private:
    struct TState {
        std::mutex Mutex;
        std::vector<std::string> Lines;
    };
    std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

class TSocketOwner {
public:
    explicit TSocketOwner(TSocketId Id) : id_(Id) {}
    ~TSocketOwner() {
        int error = 0;
        // The close error is ignored, since a destructor has nowhere to report it.
        if (id_ != kNoSocket) CloseSocket(id_, error);
    }
    TSocketOwner(const TSocketOwner&) = delete;
    TSocketOwner& operator=(const TSocketOwner&) = delete;
    TSocketId Get() const { return id_; }

private:
    TSocketId id_;
};

// The request line's target of one HTTP request on Connection ("/?code=...&state=..."); empty
// when none came in time.
std::string ReadRequestTarget(TSocketId Connection) {
    std::string head;
    const auto until = Clock::now() + std::chrono::seconds(10);
    // Reads until the blank line that ends the head, for at most 16 KiB and 10 seconds in all.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return {};
        TWaitEntry e{Connection, weRead, 0};
        // A wait that times out or fails loops back to the deadline check.
        if (WaitForEvents(&e, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        int error = 0;
        const std::int64_t n = ReceiveSome(Connection, buffer, sizeof buffer, false, error);
        if (n == 0) break;
        if (n < 0) {
            if (error == 10035) continue;
            break;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // Only a GET counts, and its target is the text between "GET " and the next space: "GET
    // /?code=a&state=b HTTP/1.1" gives "/?code=a&state=b".
    if (head.rfind("GET ", 0) != 0) return {};
    const std::size_t end = head.find(' ', 4);
    return end == std::string::npos ? std::string() : head.substr(4, end - 4);
}

void Answer(TSocketId Connection, const std::string& Status, const std::string& Text) {
    // Text goes into the page as it is, and every caller passes a fixed sentence.
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillo"
                             "</title></head><body><p>" +
                             Text + "</p></body></html>\n";
    const std::string reply = "HTTP/1.1 " + Status +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    std::size_t sent = 0;
    const auto until = Clock::now() + std::chrono::seconds(5);
    // Sends in pieces for at most 5 seconds; on error 10035 it waits up to 200 ms for the socket
    // to take more. Any other error gives up quietly, since the sign-in does not depend on the
    // browser seeing the page.
    while (sent < reply.size() && Clock::now() < until) {
        int error = 0;
        const std::int64_t n =
            SendSome(Connection, reply.data() + sent, reply.size() - sent, error);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (error == 10035) {
            TWaitEntry e{Connection, weWrite, 0};
            WaitForEvents(&e, 1, 200);
        } else {
            break;
        }
    }
}

// RFC 6749 with PKCE (RFC 7636) and a loopback redirect (RFC 8252).
TSecret BrowserFlow(const TOAuth2Settings& S, TSession& Session) {
    std::uint16_t port = 0;
    std::string why;
    // ListenOnLoopback sets port to the one it bound, which the redirect address then names.
    TSocketOwner listener(ListenOnLoopback(port, why));
    if (listener.Get() == kNoSocket)
        throw EOAuth2Unreachable("no port on 127.0.0.1 can take the browser's answer: " + why);
    int error = 0;
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/";
    // PKCE: only the SHA-256 of the verifier, in base64url, goes into the browser address; the
    // verifier itself goes only into the token request with the code.
    TSecret verifier(RandomText(32));
    const auto digest = Sha256(verifier.Value());
    const std::string challenge = Base64Url(digest.data(), digest.size());
    // The state value ties the browser's answer to this run; the query must give it back
    // unchanged.
    const std::string state = RandomText(16);
    TForm query;
    query.Add("response_type", "code")
        .Add("client_id", S.ClientId)
        .Add("redirect_uri", redirect)
        .Add("scope", S.Scope)
        .Add("state", state)
        .Add("code_challenge", challenge)
        .Add("code_challenge_method", "S256")
        .Add("login_hint", S.Login);
    // Google gives a refresh token only when asked for offline access, and again only with
    // a fresh consent.
    if (S.Provider == "google") query.Add("access_type", "offline").Add("prompt", "consent");
    // An endpoint that already has a query gets the form after "&" instead of "?".
    const std::string url = S.AuthorizationEndpoint +
                            (S.AuthorizationEndpoint.find('?') == std::string::npos ? "?" : "&") +
                            query.Text();
    Say("To sign in " + S.Login + ", open this address in a browser:\n\n    " + url + "\n\n");
    if (OpenInBrowser(url)) Say("(It was handed to the browser of this desktop.)\n");
    Say("If the browser runs on another machine, sign in there, then paste here the address it "
        "was sent to (it begins with " +
        redirect + ") and press Enter.\nWaiting for the sign-in ...\n");

    TPasteReader paste;
    const auto deadline = Clock::now() + BrowserWait;
    std::string target;
    std::unique_ptr<TSocketOwner> connection;
    // Each turn takes a pasted line first, then listens for 200 ms, until a target with a query is
    // found or the ten minutes pass.
    while (target.empty()) {
        if (Clock::now() >= deadline)
            throw EOAuth2Unreachable("no sign-in came within 10 minutes; run quillo --login again");
        if (std::optional<std::string> line = paste.Next()) {
            // A pasted line counts when it holds the redirect address and a '?'. The target is
            // everything from the first '?', minus trailing CR and blanks, and no connection is
            // kept, so no result page is sent.
            const std::size_t at = line->find(redirect);
            const std::size_t q = line->find('?');
            if (at != std::string::npos && q != std::string::npos) {
                target = line->substr(q);
                while (!target.empty() && (target.back() == '\r' || target.back() == ' '))
                    target.pop_back();
            } else if (!line->empty()) {
                Say("That is not the address the browser was sent to; it begins with " + redirect +
                    "\n");
            }
            continue;
        }
        TWaitEntry e{listener.Get(), weRead, 0};
        if (WaitForEvents(&e, 1, 200) <= 0) continue;
        auto c = std::make_unique<TSocketOwner>(AcceptConnection(listener.Get(), error));
        // A failed accept is skipped, and the loop checks the deadline again.
        if (c->Get() == kNoSocket) continue;
        const std::string got = ReadRequestTarget(c->Get());
        // Browsers also ask for an icon: only the redirect carries a query.
        const std::size_t q = got.find('?');
        if (q == std::string::npos) {
            Answer(c->Get(), "404 Not Found", "Not found.");
            continue;
        }
        target = got.substr(q);
        // This connection is kept open so that the result page can be sent after the token
        // exchange.
        connection = std::move(c);
    }
    // The leading '?' is dropped, so that QueryValue sees plain pairs.
    const std::string queryPart = target.substr(1);
    const auto answer = [&](bool Ok, const std::string& Text) {
        if (connection) Answer(connection->Get(), Ok ? "200 OK" : "400 Bad Request", Text);
    };
    // An error in the redirect means the service or the user stopped the sign-in, before any code
    // was given.
    if (const std::optional<std::string> denied = QueryValue(queryPart, "error")) {
        answer(false, "The sign-in was not completed. You may close this window.");
        if (*denied == "access_denied")
            throw EOAuth2Denied("the sign-in of " + S.Login + " was declined");
        throw EOAuth2Denied("the sign-in service refused (" + Printable(*denied) + ")");
    }
    // A missing state is an empty optional, which never equals the sent state, so it fails like a
    // wrong one.
    if (QueryValue(queryPart, "state") != state) {
        answer(false, "The answer does not belong to this sign-in. You may close this window.");
        throw EOAuth2Denied("the browser's answer does not belong to this sign-in (state "
                            "differs); run quillo --login again");
    }
    TSecret code(QueryValue(queryPart, "code").value_or(""));
    if (code.Empty()) {
        answer(false, "The answer holds no code. You may close this window.");
        throw EOAuth2Denied("the browser's answer holds no code; run quillo --login again");
    }
    TForm exchange;
    exchange.Add("grant_type", "authorization_code")
        .Add("code", code.Value())
        .Add("redirect_uri", redirect)
        .Add("code_verifier", verifier.Value());
    AddClient(exchange, S);
    const TExchange x = Session.Post(S.TokenEndpoint, exchange);
    if (x.Status != 200 || !x.Error.empty()) {
        answer(false, "The sign-in failed. You may close this window.");
        Session.Refused(x, S.TokenEndpoint);
    }
    // The token is stored before the browser is told of success, so that a failure in Keep shows
    // no success page.
    TSecret access = Keep(S, x, "");
    answer(true, "Quillo is signed in. You may close this window.");
    return access;
}

} // namespace

std::string TokenStorePath() {
    return JoinPath(TokenStoreFolder(), StoreName);
}

// Picks the provider's defaults, lets given endpoint and scope keys replace them, and lets
// oauth2_flow override the flow. It then requires the token endpoint, and the endpoint of the
// chosen flow, to be https addresses.
TOAuth2Settings ReadOAuth2Settings(const TIniFile& Ini, const TSubmission& Submission,
                                   int TimeoutMs) {
    TOAuth2Settings s;
    const std::string provider = Key(Ini, "oauth2_provider");
    if (Is(provider, "microsoft"))
        s.Provider = "microsoft";
    else if (Is(provider, "google"))
        s.Provider = "google";
    else if (Is(provider, "custom"))
        s.Provider = "custom";
    else if (provider.empty())
        throw ESettingsError("auth=oauth2 needs oauth2_provider (microsoft, google or custom)");
    else
        throw ESettingsError("oauth2_provider=" + provider + " is not microsoft, google or custom");
    s.ClientId = Key(Ini, "oauth2_client_id");
    if (s.ClientId.empty())
        throw ESettingsError("auth=oauth2 needs oauth2_client_id (the application's client ID "
                             "registered with the provider)");
    s.ClientSecret = TSecret(Key(Ini, "oauth2_client_secret"));
    s.Login = Submission.Login;
    s.CaPem = Submission.TlsCaPem;
    s.Verify = Submission.TlsVerify;
    s.TimeoutMs = TimeoutMs;
    if (s.Provider == "microsoft") {
        s.Tenant = Key(Ini, "oauth2_tenant");
        // The tenant goes into the endpoint path, so it defaults to "organizations" and may hold
        // only letters, digits, '-' and '.'.
        if (s.Tenant.empty()) s.Tenant = "organizations";
        if (s.Tenant.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789-.") != std::string::npos)
            throw ESettingsError("oauth2_tenant=" + s.Tenant +
                                 " is not a tenant ID, a domain, organizations or consumers");
        const std::string base = "https://login.microsoftonline.com/" + s.Tenant + "/oauth2/v2.0/";
        s.DeviceEndpoint = base + "devicecode";
        s.AuthorizationEndpoint = base + "authorize";
        s.TokenEndpoint = base + "token";
        s.Scope = "https://outlook.office.com/SMTP.Send offline_access";
        s.Flow = TOAuth2Flow::Device;
    } else if (s.Provider == "google") {
        s.DeviceEndpoint = "https://oauth2.googleapis.com/device/code";
        s.AuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
        s.TokenEndpoint = "https://oauth2.googleapis.com/token";
        s.Scope = "https://mail.google.com/";
        s.Flow = TOAuth2Flow::Browser;
    } else {
        s.Tenant = Key(Ini, "oauth2_tenant");
    }
    // Given endpoints and scope take the place of the provider's own.
    if (const std::string v = Key(Ini, "oauth2_device_endpoint"); !v.empty()) s.DeviceEndpoint = v;
    if (const std::string v = Key(Ini, "oauth2_authorization_endpoint"); !v.empty())
        s.AuthorizationEndpoint = v;
    if (const std::string v = Key(Ini, "oauth2_token_endpoint"); !v.empty()) s.TokenEndpoint = v;
    if (const std::string v = Key(Ini, "oauth2_scope"); !v.empty()) s.Scope = v;
    // A custom provider uses the device flow only when a device endpoint is given; otherwise it
    // uses the browser flow.
    if (s.Provider == "custom")
        s.Flow = s.DeviceEndpoint.empty() ? TOAuth2Flow::Browser : TOAuth2Flow::Device;
    const std::string flow = Key(Ini, "oauth2_flow");
    if (Is(flow, "device"))
        s.Flow = TOAuth2Flow::Device;
    else if (Is(flow, "browser"))
        s.Flow = TOAuth2Flow::Browser;
    else if (!flow.empty())
        throw ESettingsError("oauth2_flow=" + flow + " is not device or browser");
    const auto need = [&](const std::string& Url, const char* Name) {
        if (Url.empty()) throw ESettingsError(std::string("oauth2_provider=custom needs ") + Name);
        if (Url.rfind("https://", 0) != 0 || Url.size() <= 8)
            throw ESettingsError(std::string(Name) + "=" + Url + " is not an https:// address");
    };
    need(s.TokenEndpoint, "oauth2_token_endpoint");
    if (s.Flow == TOAuth2Flow::Device)
        need(s.DeviceEndpoint, "oauth2_device_endpoint");
    else
        need(s.AuthorizationEndpoint, "oauth2_authorization_endpoint");
    // An empty scope can only come from a custom provider, since the others set one.
    if (s.Scope.empty()) throw ESettingsError("oauth2_provider=custom needs oauth2_scope");
    return s;
}

TSecret OAuth2AccessToken(const TOAuth2Settings& S) {
    // Reads the store for every call; a missing store gives an empty object, so the account is
    // simply not found.
    const json store = ReadStore();
    const auto accounts = store.find("accounts");
    const json* entry = nullptr;
    if (accounts != store.end() && accounts->is_object()) {
        const auto it = accounts->find(AccountKey(S));
        if (it != accounts->end() && it->is_object()) entry = &*it;
    }
    if (!entry)
        throw EOAuth2Denied(S.Login + " is not signed in with " + S.Provider +
                            "; run quillo --login once");
    TSecret access(TSession::Text(*entry, "access_token"));
    // The stored token is reused while more than ReuseMargin seconds are left: with expires_at
    // 1000 seconds ahead it is reused, and with 200 seconds left it is refreshed.
    if (Plausible(access.Value()) &&
        TSession::Number(*entry, "expires_at", 0) - Now() > ReuseMargin)
        return access;
    TSecret refresh(TSession::Text(*entry, "refresh_token"));
    if (!Plausible(refresh.Value()))
        throw EOAuth2Denied(S.Login + " is not signed in with " + S.Provider + ReloginHint(S));
    TSession session(S);
    TForm form;
    form.Add("grant_type", "refresh_token").Add("refresh_token", refresh.Value());
    AddClient(form, S);
    form.Add("scope", S.Scope);
    const TExchange x = session.Post(S.TokenEndpoint, form);
    if (x.Status != 200 || !x.Error.empty()) {
        // invalid_grant means the refresh token no longer works, so only a new --login can help.
        if (x.Error == "invalid_grant")
            throw EOAuth2Denied("the sign-in of " + S.Login +
                                " was revoked or has expired (invalid_grant)" + ReloginHint(S));
        session.Refused(x, S.TokenEndpoint);
    }
    // The used refresh token is kept when the answer brings no new one.
    return Keep(S, x, refresh.Value());
}

TSecret OAuth2Password(const TIniFile& Settings, const TSubmission& Submission,
                       const TSubmissionCheck& Check) {
    const TOAuth2Settings s = ReadOAuth2Settings(Settings, Submission, Check.TimeoutMs);
    // A dry run shows the mail, not a sign-in.
    if (!Check.RunPasswordCommand) return TSecret(std::string("<not asked>"));
    return OAuth2AccessToken(s);
}

// Settings errors give exConfig, refusals give exNoPerm and unreachable services give exTempFail;
// other exceptions leave the function.
int OAuth2SignInCommand(const TSettingsPlace& Place) {
    try {
        TSettingsFiles files;
        const TSettings settings = ReadSettingsFile(Place, files);
        const TIniFile& ini = files.Effective();
        // The command refuses to run unless the settings select auth=oauth2, so a sign-in never
        // starts for another mode.
        if (!Is(Key(ini, "auth"), "oauth2"))
            throw ESettingsError("quillo --login signs in for auth=oauth2, which " + Place.IniPath +
                                 " does not set");
        TSubmission submission;
        TSubmissionCheck check;
        check.TimeoutMs = settings.TimeOut;
        // The sign-in uses only the login and the TLS settings read into submission.
        check.RunPasswordCommand = false;
        ReadSubmissionSettings(ini, settings.Texts[1], settings.Texts[0], submission, check);
        const TOAuth2Settings s = ReadOAuth2Settings(ini, submission, settings.TimeOut);
        TSession session(s);
        // The flow stores the tokens through Keep; the access token it returns is not needed here.
        if (s.Flow == TOAuth2Flow::Device)
            DeviceFlow(s, session);
        else
            BrowserFlow(s, session);
        Say("Signed in: " + s.Login + " now sends through " + s.Provider +
            " without a password. The sign-in is kept in " + TokenStorePath() + "\n");
        return exOk;
    } catch (const ESettingsError& e) {
        std::fprintf(stderr, "quillo: %s\n", e.Message().c_str());
        return exConfig;
    } catch (const EOAuth2Denied& e) {
        std::fprintf(stderr, "quillo: %s\n", e.Message().c_str());
        return exNoPerm;
    } catch (const EOAuth2Unreachable& e) {
        std::fprintf(stderr, "quillo: %s\n", e.Message().c_str());
        return exTempFail;
    }
}

} // namespace quillo

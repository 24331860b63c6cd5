/*
 * Runs a TLS client session over a non-blocking socket with SChannel through SSPI, and checks the
 * server's certificate itself. The constructor loads optional CA roots and acquires credentials
 * for TLS 1.2 or later with manual validation. Handshake loops through Drive and Step, which hand
 * received bytes to InitializeSecurityContext and queue its tokens in an outgoing buffer that
 * Flush sends. Once the handshake is done, Verify applies VerifyPeer's chain, name or address, and
 * date checks. Fill decrypts records into plain_, Write encrypts batches of records into the same
 * outgoing queue, and Shutdown queues close_notify; all of them share TState's phase, which Fail
 * sets to Closed.
 */
#include "net/win/Schannel.h"

#include "net/win/Winsock.h"

// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS // SCH_CREDENTIALS and TLS_PARAMETERS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace quillo::win {

namespace {

// Flags passed on every InitializeSecurityContext call: ALLOCATE_MEMORY makes SChannel allocate
// the output tokens, which Step and Shutdown release with FreeContextBuffer, and
// MANUAL_CRED_VALIDATION leaves the certificate to Verify.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

// The SSL policy's checks to leave out (wininet's SECURITY_FLAG_IGNORE_*): the trust and the
// dates are judged from the chain itself.
constexpr DWORD kIgnoreRevocation = 0x00000080;
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreDateInvalid = 0x00002000;

// Room one receive asks for: a whole TLS record and its framing.
constexpr std::size_t kReadChunk = 16384 + 512;

// Two passes: the first call only sizes the UTF-16 result, the second fills it; a conversion that
// fails (n of 0) yields an empty string.
std::wstring Wide(const std::string& Text) {
    if (Text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n);
    return out;
}

// Prints the code's bits as eight upper-case hex digits; a Code of -1 gives "0xFFFFFFFF".
std::string Hex(long Code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(Code));
    return text;
}

// Words for the SSPI failures a user may meet; the number for the rest.
std::string StatusText(SECURITY_STATUS Status) {
    switch (Status) {
    case SEC_E_ILLEGAL_MESSAGE:
        return "the server's answer is not TLS";
    case SEC_E_ALGORITHM_MISMATCH:
        return "no protocol version or cipher in common with the server";
    case SEC_E_UNSUPPORTED_FUNCTION:
        return "the server asks for a protocol version that is not allowed";
    case SEC_E_MESSAGE_ALTERED:
    case SEC_E_DECRYPT_FAILURE:
        return "a record failed its integrity check";
    case SEC_E_INTERNAL_ERROR:
        return "internal error";
    case SEC_E_INVALID_TOKEN:
        return "invalid token from the server";
    default:
        return "error " + Hex(Status);
    }
}

// The body of each PEM certificate block of Pem, decoded.
std::vector<std::vector<BYTE>> PemBlocks(const std::string& Pem) {
    // Each search resumes after the previous END marker; a BEGIN with no END after it stops the
    // scan. Bodies that are too large or do not decode are skipped, not treated as errors.
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::vector<std::vector<BYTE>> blocks;
    for (std::size_t at = 0;;) {
        const std::size_t begin = Pem.find(kBegin, at);
        if (begin == std::string::npos) break;
        const std::size_t body = begin + kBegin.size();
        const std::size_t end = Pem.find(kEnd, body);
        if (end == std::string::npos) break;
        at = end + kEnd.size();
        const std::string text = Pem.substr(body, end - body);
        // Bodies over 1 MiB (1u << 20 bytes) are skipped before any decoding.
        if (text.size() > 1u << 20) continue;
        DWORD size = 0;
        // With a null buffer the call only reports the decoded size; a body that fails or decodes
        // to nothing is skipped. The second call sets size to the bytes actually written, and der
        // is trimmed to that.
        if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                  nullptr, &size, nullptr, nullptr) ||
            size == 0)
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                 der.data(), &size, nullptr, nullptr)) {
            der.resize(size);
            blocks.push_back(std::move(der));
        }
    }
    return blocks;
}

// The caller owns every returned context and must free each one with CertFreeCertificateContext,
// as TState's destructor and CheckServerCertificate do; blocks that are not parseable certificates
// are dropped.
std::vector<PCCERT_CONTEXT> PemCertificates(const std::string& Pem) {
    std::vector<PCCERT_CONTEXT> certs;
    for (const auto& der : PemBlocks(Pem)) {
        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        if (cert) certs.push_back(cert);
    }
    return certs;
}

// Compares the DER encodings byte for byte; the length check comes first, so memcmp never reads
// past either buffer.
bool SameCertificate(PCCERT_CONTEXT A, PCCERT_CONTEXT B) {
    return A->cbCertEncoded == B->cbCertEncoded &&
           std::memcmp(A->pbCertEncoded, B->pbCertEncoded, A->cbCertEncoded) == 0;
}

// The bytes of an IPv4 or IPv6 literal; empty for a host name.
std::vector<BYTE> AddressBytes(const std::string& Peer) {
    // Quick filter: any character other than digits, dots, hex letters and colons marks a host
    // name. "cafe" passes the filter, fails both parses below and also yields an empty result.
    if (Peer.empty() || Peer.find_first_not_of("0123456789.abcdefABCDEF:") != std::string::npos)
        return {};
    // A copy, because WSAStringToAddressA takes a mutable char pointer.
    std::string text = Peer;
    sockaddr_storage storage{};
    INT length = sizeof storage;
    if (WSAStringToAddressA(text.data(), AF_INET, nullptr, reinterpret_cast<sockaddr*>(&storage),
                            &length) == 0) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        const auto* b = reinterpret_cast<const BYTE*>(&in->sin_addr);
        return {b, b + 4};
    }
    // Reset, so that the second parse again has the whole storage to fill.
    length = sizeof storage;
    // IPv6 is tried only when there is a colon; "::1" gives 16 bytes.
    if (Peer.find(':') != std::string::npos &&
        WSAStringToAddressA(text.data(), AF_INET6, nullptr, reinterpret_cast<sockaddr*>(&storage),
                            &length) == 0) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        const auto* b = reinterpret_cast<const BYTE*>(&in6->sin6_addr);
        return {b, b + 16};
    }
    return {};
}

// True when the certificate names Address among its subject's alternative IP addresses.
bool NamesAddress(PCCERT_CONTEXT Cert, const std::vector<BYTE>& Address) {
    // Only the subject alternative name extension is searched, so a certificate without it never
    // matches an address.
    PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, Cert->pCertInfo->cExtension,
                                            Cert->pCertInfo->rgExtension);
    if (ext == nullptr) return false;
    CERT_ALT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the call allocate info. Once decoding succeeds, it is released
    // with LocalFree below.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                             ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < info->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
        // The length decides the family: 4 address bytes can match only an IPv4 entry, 16 only an
        // IPv6 one.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                entry.IPAddress.cbData == Address.size() &&
                std::memcmp(entry.IPAddress.pbData, Address.data(), Address.size()) == 0;
    }
    LocalFree(info);
    return found;
}

// True while the first bytes could start a TLS record: types 20 to 23 (cipher change, alert,
// handshake, data) with version 3.x.
bool LooksLikeTls(const std::vector<char>& In) {
    // Empty input is not judged yet, and with one byte only the type is checked. A plain-text
    // reply "220 ..." starts with byte 50, outside 20..23, so it is rejected at once.
    if (In.empty()) return true;
    const auto type = static_cast<unsigned char>(In[0]);
    if (type < 20 || type > 23) return false;
    return In.size() < 2 || In[1] == 3;
}

} // namespace

// Counts only the blocks that parse as certificates, freeing each one immediately.
int CountPemCertificates(const std::string& Pem) {
    int count = 0;
    for (PCCERT_CONTEXT cert : PemCertificates(Pem)) {
        CertFreeCertificateContext(cert);
        ++count;
    }
    return count;
}

struct TSchannelChannel::TState {
    SOCKET socket = INVALID_SOCKET;
    TTlsOptions options;
    std::wstring target; // SNI and the name the certificate must carry; empty for addresses
    // The peer's address bytes (4 or 16) when Peer is an IP literal, matched against the
    // certificate's alternative IP addresses; empty for a host name.
    std::vector<BYTE> address;
    std::vector<PCCERT_CONTEXT> roots; // tls_ca_file's certificates, in place of the system's
    CredHandle credentials{};
    bool haveCredentials = false;
    CtxtHandle context{};
    bool haveContext = false;
    SecPkgContext_StreamSizes sizes{};
    // The server's certificate, queried once after the first handshake; owned here and freed by
    // the destructor.
    PCCERT_CONTEXT peer = nullptr;

    // Start until Drive first runs, Handshake during the first negotiation, Open for data,
    // Renegotiate after DecryptMessage reports a post-handshake message, and Closed after Fail, a
    // close or Shutdown.
    enum class TPhase { Start, Handshake, Open, Renegotiate, Closed } phase = TPhase::Start;
    // Set when the bytes in `in` cannot be processed without more from the socket, so the next
    // round reads before calling SChannel again.
    bool needInput = false;
    std::vector<char> in; // received, not yet taken by SChannel
    std::string out;      // encrypted, not yet sent
    // How far into out has been sent; Flush advances it, and clears both once everything is out.
    std::size_t outStart = 0;

    ~TState() {
        for (PCCERT_CONTEXT root : roots)
            CertFreeCertificateContext(root);
        if (peer) CertFreeCertificateContext(peer);
        if (haveContext) DeleteSecurityContext(&context);
        if (haveCredentials) FreeCredentialsHandle(&credentials);
    }
};

// Throws ETlsError when the CA roots cannot be loaded or no credentials can be acquired; if it
// throws, s_ is already built, so TState's destructor frees whatever was taken.
TSchannelChannel::TSchannelChannel(std::intptr_t Socket, const TTlsOptions& Options)
    : s_(std::make_unique<TState>()) {
    s_->socket = static_cast<SOCKET>(Socket);
    s_->options = Options;
    s_->address = AddressBytes(Options.Peer);
    // No SNI for an address; the certificate must name the address itself.
    if (s_->address.empty()) s_->target = Wide(Options.Peer);

    // CaPem takes precedence over CaFile. A file that cannot be opened reads as empty, yields no
    // roots, and so fails the check below.
    if (Options.Verify && (!Options.CaPem.empty() || !Options.CaFile.empty())) {
        std::string pem = Options.CaPem;
        if (pem.empty()) {
            std::ifstream file(Options.CaFile, std::ios::binary);
            pem.assign(std::istreambuf_iterator<char>(file), {});
        }
        s_->roots = PemCertificates(pem);
        if (s_->roots.empty())
            throw ETlsError("TLS: cannot load the CA file " + Options.CaFile, true);
    }

    // The certificate is checked here after the handshake: SChannel's own check differs
    // between systems and lets an unknown CA through on some.
    constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    // TLS 1.2 or later. SCH_CREDENTIALS (Windows 10 1809 on) is the form in which SChannel
    // offers TLS 1.3; an older SChannel refuses it and gets the old form with TLS 1.2 alone.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = kFlags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &modern, nullptr, nullptr, &s_->credentials, &expiry);
    // Any failure of the SCH_CREDENTIALS form falls back to SCHANNEL_CRED limited to TLS 1.2, not
    // only on an older system.
    if (status != SEC_E_OK) {
        SCHANNEL_CRED old{};
        old.dwVersion = SCHANNEL_CRED_VERSION;
        old.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        old.dwFlags = kFlags;
        status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                           SECPKG_CRED_OUTBOUND, nullptr, &old, nullptr, nullptr,
                                           &s_->credentials, &expiry);
    }
    if (status != SEC_E_OK)
        throw ETlsError("TLS: cannot set up a session: " + StatusText(status), true);
    // Set only after success, so the destructor frees only a handle that exists.
    s_->haveCredentials = true;
}

TSchannelChannel::~TSchannelChannel() {
    // Decrypted text may hold anything the server said; it goes with the session.
    if (!plain_.empty()) SecureZeroMemory(plain_.data(), plain_.size());
    if (!s_->in.empty()) SecureZeroMemory(s_->in.data(), s_->in.size());
}

// Clamped to what Buffered reports, so consuming more than is buffered empties it and never moves
// start_ past the end.
void TSchannelChannel::Consume(std::size_t Count) {
    start_ += std::min(Count, Buffered());
}

// Records the reason and whether it is permanent, then moves to Closed, so every later call ends
// early; it returns Failed so callers can write return Fail(...).
TSchannelChannel::TIo TSchannelChannel::Fail(std::string Reason, bool Permanent) {
    failure_ = std::move(Reason);
    permanent_ = Permanent;
    s_->phase = TState::TPhase::Closed;
    return TIo::Failed;
}

// Sends the queue from outStart onward, looping over partial sends. It returns true only once
// everything is sent and the queue is emptied. On a would-block, Io becomes WantWrite and the rest
// stays queued; any other send error fails the session.
bool TSchannelChannel::Flush(TIo& Io) {
    std::string& out = s_->out;
    while (s_->outStart < out.size()) {
        // Capped at INT_MAX because send takes an int length.
        const std::size_t left = std::min<std::size_t>(out.size() - s_->outStart, INT_MAX);
        const int n = ::send(s_->socket, out.data() + s_->outStart, static_cast<int>(left), 0);
        if (n > 0) {
            s_->outStart += static_cast<std::size_t>(n);
            continue;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
            Io = TIo::WantWrite;
        } else {
            Io = Fail("TLS write failed: the connection was lost (" + std::to_string(error) + ")",
                      false);
        }
        return false;
    }
    out.clear();
    s_->outStart = 0;
    return true;
}

// Grows in by a whole chunk, receives into the tail, then shrinks back to what arrived, keeping
// earlier unprocessed bytes in front: 100 left-over bytes plus a 300-byte recv leave 400. A recv
// of 0 (orderly close) gives Closed; a would-block gives WantRead.
TSchannelChannel::TIo TSchannelChannel::ReadMore() {
    std::vector<char>& in = s_->in;
    const std::size_t old = in.size();
    in.resize(old + kReadChunk);
    const int n = ::recv(s_->socket, in.data() + old, static_cast<int>(kReadChunk), 0);
    in.resize(old + static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0) {
        s_->needInput = false;
        return TIo::Done;
    }
    if (n == 0) return TIo::Closed;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return TIo::WantRead;
    return Fail("TLS read failed: the connection was lost (" + std::to_string(error) + ")", false);
}

// One call of InitializeSecurityContext on what has come in, its token queued for sending:
// Done once the session is established, WantRead while it needs more from the server.
TSchannelChannel::TIo TSchannelChannel::Step() {
    TState& s = *s_;
    // The loop repeats only after SEC_I_INCOMPLETE_CREDENTIALS; every other status returns.
    for (;;) {
        // With no context yet, the call gets no input, creates the context and produces the
        // opening token.
        const bool first = !s.haveContext;
        SecBuffer inBuffers[2] = {{static_cast<ULONG>(s.in.size()), SECBUFFER_TOKEN, s.in.data()},
                                  {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffers[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 2, outBuffers};
        ULONG attributes = 0;
        TimeStamp expiry{};
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &s.credentials, first ? nullptr : &s.context,
            s.target.empty() ? nullptr : s.target.data(), kContextFlags, 0, 0,
            first ? nullptr : &inDesc, 0, first ? &s.context : nullptr, &outDesc, &attributes,
            &expiry);
        // haveContext is set only once the context exists, so that later calls continue it and the
        // destructor deletes it.
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) s.haveContext = true;
        // Only a token buffer is queued for sending, and only when it is not empty; every buffer
        // SChannel allocated, the alert buffer included, is freed.
        for (SecBuffer& b : outBuffers) {
            if (b.pvBuffer == nullptr) continue;
            if (b.BufferType == SECBUFFER_TOKEN && b.cbBuffer > 0)
                s.out.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            FreeContextBuffer(b.pvBuffer);
        }
        // s.in is left whole, so the next call retries with the partial record plus whatever
        // ReadMore appends.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            s.needInput = true;
            return TIo::WantRead;
        }
        // The server asks for a client certificate: go on without one.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;
        // SECBUFFER_EXTRA means SChannel did not use the last cbBuffer bytes of in. Of 500 bytes
        // with 120 extra, the last 120 are kept and no read is needed before the next call.
        // Otherwise all input was used, except on the first call, which was given none and so
        // keeps in.
        if (!first && inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
            inBuffers[1].cbBuffer <= s.in.size()) {
            s.in.erase(s.in.begin(),
                       s.in.end() - static_cast<std::ptrdiff_t>(inBuffers[1].cbBuffer));
            s.needInput = false;
        } else {
            if (!first) s.in.clear();
            s.needInput = true;
        }
        if (status == SEC_I_CONTINUE_NEEDED) return TIo::WantRead;
        if (status == SEC_E_OK) {
            // Whatever followed the handshake's last record is the session's.
            s.needInput = s.in.empty();
            return TIo::Done;
        }
        // An alert token, if SChannel made one, goes out before the close.
        TIo ignored;
        Flush(ignored);
        return Fail("TLS handshake failed: " + StatusText(status), true);
    }
}

// Runs the handshake (or a renegotiation) as far as the socket allows.
TSchannelChannel::TIo TSchannelChannel::Drive() {
    // Each round first sends queued tokens, then reads if needed, then steps once; Start becomes
    // Handshake without a read because the first Step needs no input.
    TState& s = *s_;
    for (;;) {
        TIo io = TIo::Done;
        if (!Flush(io)) return io;
        if (s.phase == TState::TPhase::Closed) return TIo::Failed;
        if (s.phase == TState::TPhase::Open) return TIo::Done;
        if (s.phase == TState::TPhase::Start) {
            s.phase = TState::TPhase::Handshake;
        } else if (s.needInput || (s.phase == TState::TPhase::Handshake && s.in.empty())) {
            io = ReadMore();
            if (io == TIo::Closed)
                return Fail("TLS handshake failed: the server closed the connection", false);
            if (io != TIo::Done) return io;
            // A server that answers in plain text ("220 ...", "500 ...") would have SChannel
            // wait for the rest of a record that never comes: the record's type and version
            // say at once that it is not TLS.
            if (s.phase == TState::TPhase::Handshake && !LooksLikeTls(s.in))
                return Fail("TLS handshake failed: " + StatusText(SEC_E_ILLEGAL_MESSAGE), true);
        }
        io = Step();
        if (io == TIo::Failed) return io;
        // A WantRead from Step loops back: queued tokens are sent, then the loop reads if
        // needInput is set, or steps again on the bytes left over.
        if (io != TIo::Done) continue;
        // Only the first handshake fetches the sizes and the peer certificate and verifies; a
        // finished renegotiation just returns to Open.
        if (s.phase == TState::TPhase::Handshake) {
            // The header, trailer and maximum message sizes are what Write frames each record
            // with.
            if (QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes) != SEC_E_OK)
                return Fail("TLS handshake failed: no stream sizes", true);
            if (s.peer == nullptr)
                QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &s.peer);
            // Verify has already set failure_; the phase is closed here directly, not through
            // Fail, so that reason is kept.
            if (s.options.Verify && !Verify()) {
                permanent_ = true;
                s.phase = TState::TPhase::Closed;
                return TIo::Failed;
            }
        }
        s.phase = TState::TPhase::Open;
    }
}

// Callers repeat it until it returns Done or Failed; WantRead or WantWrite says which readiness of
// the socket to wait for.
TSchannelChannel::TIo TSchannelChannel::Handshake() {
    return Drive();
}

namespace {

// The server's certificate checked against the roots (tls_ca_file's CAs, in place of the
// system's when there are any), the name or the address, and the dates. Empty when it passes,
// else the reason.
struct TPeerFacts {
    PCCERT_CONTEXT peer;
    const std::vector<PCCERT_CONTEXT>& roots;
    std::wstring target;
    const std::vector<BYTE>& address;
};

std::string VerifyPeer(TPeerFacts s) {
    if (s.peer == nullptr) return std::string("the server sent no certificate");

    // What the server sent beside its own certificate, and the CAs of tls_ca_file, may
    // complete the chain; only a root of the system's store or of tls_ca_file is trusted.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (extra == nullptr) return std::string("cannot build the chain");
    if (s.peer->hCertStore) {
        for (PCCERT_CONTEXT c = nullptr;
             (c = CertEnumCertificatesInStore(s.peer->hCertStore, c)) != nullptr;)
            CertAddCertificateContextToStore(extra, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    for (PCCERT_CONTEXT root : s.roots)
        CertAddCertificateContextToStore(extra, root, CERT_STORE_ADD_USE_EXISTING, nullptr);

    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const BOOL built =
        CertGetCertificateChain(nullptr, s.peer, nullptr, extra, &para, 0, nullptr, &chain);
    CertCloseStore(extra, 0);
    // Only the first simple chain is examined, and it must hold at least one element for top to
    // exist.
    if (!built || chain == nullptr || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        if (chain) CertFreeCertificateChain(chain);
        return std::string("cannot build the chain");
    }
    struct TFree {
        PCCERT_CHAIN_CONTEXT Chain;
        ~TFree() { CertFreeCertificateChain(Chain); }
    } freeChain{chain};

    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    // The last element: the root, or the furthest certificate the engine could reach.
    const PCCERT_CONTEXT top = simple.rgpElement[simple.cElement - 1]->pCertContext;
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    const bool selfSignedTop = (simple.rgpElement[simple.cElement - 1]->TrustStatus.dwInfoStatus &
                                CERT_TRUST_IS_SELF_SIGNED) != 0;
    // A partial chain, or a top that is not self-signed, means the issuer is missing. Otherwise a
    // lone self-signed certificate and a self-signed root above others get different wordings.
    const char* untrusted = status & CERT_TRUST_IS_PARTIAL_CHAIN
                                ? "unable to get local issuer certificate"
                            : !selfSignedTop       ? "unable to get local issuer certificate"
                            : simple.cElement == 1 ? "self-signed certificate"
                                                   : "self-signed certificate in certificate chain";
    // Dates are checked last, element by element, and revocation is not required, so these bits
    // never fail the chain check itself.
    DWORD ignored = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                    CERT_TRUST_IS_OFFLINE_REVOCATION;
    // With custom roots, the top must equal one of them byte for byte. The untrusted-root flag the
    // system engine then raises is ignored.
    if (!s.roots.empty()) {
        // tls_ca_file stands in for the system's store: its CAs and no others.
        const bool ours = std::any_of(s.roots.begin(), s.roots.end(),
                                      [&](PCCERT_CONTEXT r) { return SameCertificate(r, top); });
        if (!ours || (status & CERT_TRUST_IS_PARTIAL_CHAIN)) return std::string(untrusted);
        ignored |= CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    // Without custom roots, an untrusted root or a partial chain fails here.
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN) & ~ignored)
        return std::string(untrusted);
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return std::string("certificate signature failure");
    if (status & CERT_TRUST_IS_REVOKED) return std::string("certificate revoked");
    // Any other error bit that is not ignored fails, except wrong usage, which is reported after
    // the name checks. A status holding only CERT_TRUST_IS_NOT_TIME_VALID passes this step.
    if (status & ~ignored & ~DWORD(CERT_TRUST_IS_NOT_VALID_FOR_USAGE))
        return std::string("the chain does not verify (status " + Hex(static_cast<long>(status)) +
                           ")");

    // The name: the SSL policy with the host name; an address against the certificate's
    // alternative IP addresses.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The policy is asked about the name and the usage only; the unknown CA, the dates and
    // revocation were judged above.
    ssl.fdwChecks = kIgnoreUnknownCa | kIgnoreDateInvalid | kIgnoreRevocation;
    // With a null server name, as for an address peer, the policy makes no name check;
    // NamesAddress makes it instead.
    ssl.pwszServerName = s.target.empty() ? nullptr : s.target.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result))
        return std::string("the chain does not verify");
    if (static_cast<HRESULT>(result.dwError) == CERT_E_CN_NO_MATCH)
        return std::string("hostname mismatch");
    if (!s.address.empty() && !NamesAddress(s.peer, s.address))
        return std::string("IP address mismatch");
    if (result.dwError == static_cast<DWORD>(CERT_E_WRONG_USAGE) ||
        (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE))
        return std::string("unsupported certificate purpose");
    // An expired or untrusted-root result is tolerated here, since trust was settled above and the
    // dates are checked below.
    if (result.dwError != 0 && static_cast<HRESULT>(result.dwError) != CERT_E_EXPIRED &&
        static_cast<HRESULT>(result.dwError) != CERT_E_UNTRUSTEDROOT)
        return std::string("policy error " + Hex(static_cast<long>(result.dwError)));

    // Dates last, as the Linux build reports them: expired or not yet valid anywhere in the
    // chain.
    for (DWORD i = 0; i < simple.cElement; ++i) {
        // With a null time the current time is used: positive means past NotAfter, negative before
        // NotBefore. Elements run from the leaf upward, so the first bad one is reported.
        const LONG when =
            CertVerifyTimeValidity(nullptr, simple.rgpElement[i]->pCertContext->pCertInfo);
        if (when > 0) return std::string("certificate has expired");
        if (when < 0) return std::string("certificate is not yet valid");
    }
    return {};
}

} // namespace

// failure_ is touched only on failure.
bool TSchannelChannel::Verify() {
    const std::string why = VerifyPeer({s_->peer, s_->roots, s_->target, s_->address});
    if (why.empty()) return true;
    failure_ = "certificate verify failed: " + why;
    return false;
}

// The same checks as Verify, on a certificate context from elsewhere; a Host that is an IP literal
// is matched by address, not by name. A non-empty CaPem without certificates fails before the peer
// is examined, and an empty one means the system's roots.
std::string CheckServerCertificate(const void* Peer, const std::string& CaPem,
                                   const std::string& Host) {
    std::vector<PCCERT_CONTEXT> roots = PemCertificates(CaPem);
    const std::vector<BYTE> address = AddressBytes(Host);
    const std::string why =
        roots.empty() && !CaPem.empty()
            ? std::string("tls_ca_file holds no certificate")
            : VerifyPeer({static_cast<PCCERT_CONTEXT>(Peer), roots,
                          address.empty() ? Wide(Host) : std::wstring(), address});
    for (PCCERT_CONTEXT root : roots)
        CertFreeCertificateContext(root);
    return why;
}

// Decrypts until at least Limit plain bytes are buffered or the socket blocks. result turns a
// blocked, closed or failed outcome into Done while plain text is buffered, so the caller uses
// that first and meets the condition on its next call.
TSchannelChannel::TIo TSchannelChannel::Fill(std::size_t Limit) {
    TState& s = *s_;
    // Once everything is consumed, the buffer restarts at zero instead of growing.
    if (start_ == plain_.size()) {
        plain_.clear();
        start_ = 0;
    }
    std::string& Plain = plain_;
    const auto buffered = [&] { return Buffered(); };
    const auto result = [&](TIo Io) { return buffered() > 0 ? TIo::Done : Io; };
    while (buffered() < Limit) {
        TIo io = TIo::Done;
        if (s.phase == TState::TPhase::Renegotiate) {
            io = Drive();
            if (io != TIo::Done) return result(io);
            continue;
        }
        if (!Flush(io)) return result(io);
        if (s.phase == TState::TPhase::Closed)
            return result(failure_.empty() ? TIo::Closed : TIo::Failed);
        // Reached in Start or Handshake: reading before the handshake is done fails.
        if (s.phase != TState::TPhase::Open) return result(TIo::Failed);
        if (s.in.empty() || s.needInput) {
            io = ReadMore();
            if (io == TIo::Closed) {
                // A bare close after the last reply reads as the end, as it does without TLS.
                s.phase = TState::TPhase::Closed;
                return result(TIo::Closed);
            }
            if (io != TIo::Done) return result(io);
        }
        // DecryptMessage works in place in s.in and rewrites the descriptors: DATA points at the
        // plaintext inside s.in, EXTRA at the bytes of the next record.
        SecBuffer buffers[4] = {{static_cast<ULONG>(s.in.size()), SECBUFFER_DATA, s.in.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&s.context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            s.needInput = true;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
            return result(Fail("TLS read failed: " + StatusText(status), true));
        // The leftover is copied out before s.in is wiped, since both DATA and EXTRA point into
        // it.
        std::vector<char> rest;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
                Plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= s.in.size())
                rest.assign(s.in.end() - static_cast<std::ptrdiff_t>(b.cbBuffer), s.in.end());
        }
        SecureZeroMemory(s.in.data(), s.in.size());
        s.in.swap(rest);
        s.needInput = s.in.empty();
        // Plain text decrypted together with the close has already been appended above.
        if (status == SEC_I_CONTEXT_EXPIRED) {
            // close_notify from the server.
            s.phase = TState::TPhase::Closed;
            return result(TIo::Closed);
        }
        if (status == SEC_I_RENEGOTIATE) {
            // A post-handshake message (a TLS 1.3 ticket or key update, or a renegotiation):
            // SChannel takes it through the handshake call.
            s.phase = TState::TPhase::Renegotiate;
            // Cleared so that Drive steps on the message already held in in, without a read first.
            s.needInput = false;
        }
    }
    return result(TIo::Done);
}

// Written counts plaintext accepted; the records stay queued if the socket blocks, so Done with
// Written above 0 means taken, not necessarily sent.
TSchannelChannel::TIo TSchannelChannel::Write(const char* Data, std::size_t Length,
                                              std::size_t& Written) {
    TState& s = *s_;
    Written = 0;
    if (Length == 0) return TIo::Done;
    TIo io = TIo::Done;
    if (!Flush(io)) return io;
    if (s.phase == TState::TPhase::Renegotiate) {
        io = Drive();
        if (io != TIo::Done) return io;
    }
    if (s.phase != TState::TPhase::Open)
        return Fail(failure_.empty() ? "TLS write failed: the session is closed" : failure_,
                    permanent_);
    // A few records at a time: enough to keep the socket busy without a second copy of a
    // large block.
    constexpr std::size_t kBatch = 4;
    for (std::size_t records = 0; records < kBatch && Written < Length; ++records) {
        // cbMaximumMessage caps the plaintext of each record: with 16384 and Length 40000 the
        // records carry 16384, 16384 and 7232. The batch of 4 caps one call at four such records.
        const std::size_t chunk = std::min<std::size_t>(Length - Written, s.sizes.cbMaximumMessage);
        const std::size_t at = s.out.size();
        // Header, data and trailer are laid out in place in out, so EncryptMessage writes the
        // record where it will be sent.
        s.out.resize(at + s.sizes.cbHeader + chunk + s.sizes.cbTrailer);
        char* record = s.out.data() + at;
        std::memcpy(record + s.sizes.cbHeader, Data + Written, chunk);
        SecBuffer buffers[4] = {
            {s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
            {static_cast<ULONG>(chunk), SECBUFFER_DATA, record + s.sizes.cbHeader},
            {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + s.sizes.cbHeader + chunk},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&s.context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            // The failed record is removed. If earlier records in this call succeeded, those are
            // reported, and the next call meets the error.
            s.out.resize(at);
            if (Written > 0) break;
            return Fail("TLS write failed: " + StatusText(status), true);
        }
        // Trimmed to the sizes EncryptMessage reports, which can be smaller than the ones
        // reserved.
        s.out.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        Written += chunk;
    }
    // What the socket does not take now goes before the next write or read.
    if (!Flush(io) && io == TIo::Failed && Written == 0) return io;
    return TIo::Done;
}

// Only from Open, and only once the queue has been sent. SCHANNEL_SHUTDOWN is applied, then a
// context call produces the close_notify token, which is sent once without waiting. An early
// return leaves the phase unchanged.
void TSchannelChannel::Shutdown() {
    TState& s = *s_;
    if (s.phase != TState::TPhase::Open) return;
    TIo ignored;
    if (!Flush(ignored)) return;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&s.context, &controlDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    TimeStamp expiry{};
    InitializeSecurityContextW(&s.credentials, &s.context,
                               s.target.empty() ? nullptr : s.target.data(), kContextFlags, 0, 0,
                               nullptr, 0, nullptr, &outDesc, &attributes, &expiry);
    if (out.pvBuffer) {
        s.out.append(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
        FreeContextBuffer(out.pvBuffer);
    }
    Flush(ignored);
    s.phase = TState::TPhase::Closed;
}

std::string TSchannelChannel::Version() const {
    SecPkgContext_ConnectionInfo info{};
    // Empty before a context exists or when the query fails; any other protocol is shown as its
    // hex bits.
    if (!s_->haveContext ||
        QueryContextAttributesW(&s_->context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        return {};
    if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
    if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
    return "protocol " + Hex(static_cast<long>(info.dwProtocol));
}

std::string TSchannelChannel::Cipher() const {
    SecPkgContext_ConnectionInfo info{};
    if (!s_->haveContext ||
        QueryContextAttributesW(&s_->context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        return {};
    std::string name;
    // Only AES-128 and AES-256 get names; any other algorithm id is shown in hex.
    switch (info.aiCipher) {
    case CALG_AES_128:
        name = "AES-128";
        break;
    case CALG_AES_256:
        name = "AES-256";
        break;
    default:
        name = "cipher " + Hex(static_cast<long>(info.aiCipher));
        break;
    }
    return name;
}

std::string TSchannelChannel::PeerSubject() const {
    if (s_->peer == nullptr) return {};
    // The Linux build's form: "/O=Quillo/CN=server.quillo.test".
    CERT_NAME_BLOB* subject = &s_->peer->pCertInfo->Subject;
    constexpr DWORD kForm = CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG;
    // The sizing call returns the length including the terminating NUL, so n of 1 or less means an
    // empty name.
    const DWORD n = CertNameToStrA(X509_ASN_ENCODING, subject, kForm, nullptr, 0);
    if (n <= 1) return {};
    std::string text(n, '\0');
    CertNameToStrA(X509_ASN_ENCODING, subject, kForm, text.data(), n);
    text.resize(n - 1);
    std::string out;
    // The semicolon flag makes the separators "; ", so "O=Quillo; CN=server.quillo.test" becomes
    // one "/"-prefixed part per attribute; after the last part, at passes the end and the loop
    // stops.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find("; ", at);
        if (end == std::string::npos) end = text.size();
        out += '/';
        out.append(text, at, end - at);
        at = end + 2;
    }
    return out;
}

std::string TSchannelChannel::PeerExpiry() const {
    if (s_->peer == nullptr) return {};
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&s_->peer->pCertInfo->NotAfter, &t)) return {};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    // wMonth runs from 1 to 12, and (wMonth + 11) % 12 turns 1 into index 0 ("Jan") and 12 into 11
    // ("Dec"); the day is padded to two places with a space.
    std::snprintf(text, sizeof text, "%s %2u %02u:%02u:%02u %u GMT", kMonths[(t.wMonth + 11) % 12],
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear);
    return text;
}

// Built once. The first entry returns a new channel that the caller owns, or null with Why filled
// from the ETlsError; the second says whether PEM text holds at least one certificate; the third
// names the backend.
const TTlsProvider& SchannelProvider() {
    static const TTlsProvider provider{
        [](int Fd, const TTlsOptions& Options, std::string& Why) -> TTlsChannel* {
            try {
                return new TSchannelChannel(static_cast<std::intptr_t>(Fd), Options);
            } catch (const ETlsError& e) {
                Why = e.Message();
                return nullptr;
            }
        },
        [](const std::string& Pem) { return CountPemCertificates(Pem) > 0; },
        []() -> std::string { return "SChannel (Windows)"; }};
    return provider;
}

} // namespace quillo::win

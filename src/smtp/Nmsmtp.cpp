// The dialogue of the SMTP client with one server: greeting, HELO, the mail transaction,
// QUIT, VRFY and EXPN. The message it sends is assembled in NmsmtpMessage.cpp.
#include "smtp/Nmsmtp.h"

#include "net/TlsChannel.h"
#include "net/Trace.h"
#include "smtp/Address.h"
#include "smtp/Replies.h"
#include "smtp/SubmissionSession.h"

#include <string_view>

namespace quillo {

namespace {

void RefuseInCommand(std::string_view Value, const std::string& What) {
    if (HoldsLineBreakOrNul(Value))
        throw EValueRefused(What + " contains a CR, LF or NUL character");
}

// A recipient entry goes whole into the To or CC line: a CR LF is allowed only as a fold (a
// blank follows, and something other than blanks before the line ends), which cannot end the
// line or start another; any other CR, LF or a NUL is refused.
void RefuseInHeader(std::string_view Value, const std::string& What) {
    for (std::size_t i = 0; i < Value.size(); ++i) {
        const char c = Value[i];
        if (c == '\0') throw EValueRefused(What + " contains a NUL character");
        if (c != '\r' && c != '\n') continue;
        bool fold = c == '\r' && Value.substr(i + 1, 1) == "\n" && i + 2 < Value.size() &&
                    (Value[i + 2] == ' ' || Value[i + 2] == '\t');
        if (fold) {
            const std::size_t text = Value.find_first_not_of(" \t", i + 2);
            fold = text != std::string_view::npos && Value[text] != '\r' && Value[text] != '\n';
        }
        if (!fold) throw EValueRefused(What + " contains a CR or LF character");
        ++i;
    }
}

// A value bound for MAIL FROM or RCPT TO: no line break, nothing that ends the path early or
// adds parameters, and short enough for one command line.
void RefuseInEnvelope(std::string_view Address, const std::string& What) {
    const TEnvelopeCheck check = EnvelopeFaults(Address, Address);
    switch (check.Fault) {
    case TEnvelopeFault::None:
        return;
    case TEnvelopeFault::LineBreakOrNul:
        throw EValueRefused(What + " contains a CR, LF or NUL character");
    case TEnvelopeFault::Character:
        throw EValueRefused(What + " " + check.Why);
    case TEnvelopeFault::TooLong:
        throw EValueRefused(What + " is too long for a command line");
    }
}

} // namespace

TNMSMTP::TNMSMTP(TComponent* AOwner) : TPowersock(AOwner) {
    Port = 25;
}

TNMSMTP::~TNMSMTP() = default;

void TNMSMTP::ReadExtraLines(std::string& Reply) {
    // A continuation line begins with a blank or has "-" as its fourth character; an empty
    // line (the peer closed) or a short one is never read past its end.
    while (!Reply.empty() && (Reply[0] == ' ' || (Reply.size() >= 4 && Reply[3] == '-')))
        Reply = ReadLn();
}

TReply TNMSMTP::ReadReply(const std::string& What) {
    return TReplyReader(*this).Read(What);
}

TReply TNMSMTP::Answer(const std::string& What) {
    TReply reply;
    try {
        reply = ReadReply(What);
    } catch (const ESockError& e) {
        // After the whole message the server may hold the mail already: say so.
        if (What == "the end of data") throw EDataReplyLost(e.Message());
        throw;
    }
    for (const std::string& line : reply.Lines)
        StatusMessage(StatusReply, line);
    SetReply(static_cast<std::int16_t>(reply.Code), reply.Last());
    // Only 354 asks for the message: after any other reply the server still reads commands,
    // and the message's lines would be taken as such.
    if (What == "DATA" && !ReplyFailed(reply.Code) && reply.Code != 354)
        throw EProtocolError("The reply to DATA is not 354: \"" + Printable(reply.Last()) +
                             "\"; nothing was sent");
    return reply;
}

TReply TNMSMTP::Command(const std::string& Text) {
    StatusMessage(StatusTrace, "Transaction");
    ClearReplyNumber();
    Writeln(Text);
    // Messages name the command by its verb ("MAIL FROM", not the address it carries).
    const std::string what =
        Text == "." ? "the end of data" : Text.substr(0, Text.find_first_of(":<"));
    return Answer(what.size() > 5 && what.compare(0, 5, "HELO ") == 0 ? "HELO" : what);
}

namespace {

// Replies that are not needed are awaited this long at most, so that a server that stopped
// answering cannot hold the client once more for a whole time-out.
constexpr int Brief = 5000;

} // namespace

void TNMSMTP::Courtesy(const std::string& Text, bool Sent) {
    const int timeOut = TimeOut;
    TimeOut = timeOut > 0 && timeOut < Brief ? timeOut : Brief;
    try {
        if (Sent)
            Answer(Text);
        else
            Command(Text);
    } catch (const Exception&) {
    }
    TimeOut = timeOut;
    ClearCancel();
}

// The client's calls as a submission session drives them.
class TNMSMTP::TSubmissionCalls final : public TSubmissionClient {
public:
    explicit TSubmissionCalls(TNMSMTP& Client) : client_(Client) {}
    TReply Exchange(const std::string& Command) override { return client_.Exchange(Command); }
    TReply ExchangeSecret(const TSecret& Line, const std::string& Shown) override {
        return client_.ExchangeSecret(Line, Shown);
    }
    void StartSecure() override { client_.StartSecure(); }
    void Drop() override { client_.TPowersock::Disconnect(); }
    bool Encrypted() const override { return client_.Tls() != nullptr; }
    bool PeerIsLoopback() const override { return client_.PeerIsLoopback(); }
    std::string LocalAddress() const override { return client_.LocalAddress(); }

private:
    TNMSMTP& client_;
};

bool TNMSMTP::Submit() {
    TSubmissionCalls calls(*this);
    TSubmissionSession session(calls, Submission);
    const bool submitted = session.Run();
    ServerSizeLimit = session.Offered.Size;
    ServerPipelining = session.Offered.Pipelining;
    return submitted;
}

void TNMSMTP::StartSecure() {
    TTlsOptions options;
    options.Verify = Submission.TlsVerify;
    options.CaFile = Submission.TlsCaFile;
    options.CaPem = Submission.TlsCaPem;
    options.Peer = std::string(Host.c_str());
    StartTls(options);
}

TReply TNMSMTP::Exchange(const std::string& Command) {
    ClearReplyNumber();
    Writeln(Command);
    const std::string what = Command.substr(0, Command.find(' '));
    TReply reply = ReadReply(what.empty() ? "the login" : what);
    SetReply(static_cast<std::int16_t>(reply.Code), reply.Last());
    StatusMessage(StatusReply, LastReply);
    return reply;
}

TReply TNMSMTP::ExchangeSecret(const TSecret& Line, const std::string& Shown) {
    ClearReplyNumber();
    if (Trace()) Trace()->Client(Shown + "<hidden>\r\n");
    TSecret text;
    text.Reserve(Line.Value().size() + 2);
    text.Append(Line.Value());
    text.Append("\r\n");
    // Straight from the secret's memory: no copy in the work area, and no length limit but
    // the secret's own.
    SendBuffer(text.Value().data(), text.Value().size());
    TReply reply = ReadReply("AUTH");
    SetReply(static_cast<std::int16_t>(reply.Code), reply.Last());
    StatusMessage(StatusReply, LastReply);
    return reply;
}

void TNMSMTP::CloseQuietly() {
    try {
        TPowersock::Disconnect();
    } catch (const Exception&) {
    }
}

void TNMSMTP::QuitQuietly() {
    const bool sent = quitSent_;
    quitSent_ = false;
    if (Connected) Courtesy("QUIT", sent);
    CloseQuietly();
}

void TNMSMTP::Connect() {
    const bool wasBusy = Busy;
    Busy = true;
    bool greeted = false;
    try {
        // Refused before any connection is opened; the handler's retry is checked again.
        RefuseInCommand(UserID, "The HELO name (UserID)");
        ServerSizeLimit = -1;
        ServerPipelining = false;
        quitSent_ = false;
        TPowersock::Connect();
        try {
            if (Submission.Tls == TTlsMode::Implicit) StartSecure();
            const TReply greeting = ReadReply("the greeting");
            if (ReplyFailed(greeting.Code)) throw ERefusal(greeting.Code, greeting.Last());
            int retries = 0;
            const bool submitted = Submission.UsesEhlo() && Submit();
            while (!submitted) {
                RefuseInCommand(UserID, "The HELO name (UserID)");
                // Without a name, the address literal of this end of the connection, which
                // every server accepts ("HELO " alone is a syntax error).
                std::string name = UserID;
                if (name.empty()) name.append("[").append(GetLocalIP()).append("]");
                const TReply reply = Command("HELO " + name);
                if (HeloAccepted(reply.Code)) break;
                if (retries > 0 || !OnAuthenticationFailed)
                    throw EHeloRefused(reply.Code, reply.Last());
                bool handled = false;
                OnAuthenticationFailed(handled);
                if (!handled) throw EHeloRefused(reply.Code, reply.Last());
                ++retries;
            }
            greeted = true;
        } catch (const ESockError&) {
            // Lost, reset or timed out: nobody is there to be told QUIT.
            CloseQuietly();
            throw;
        } catch (...) {
            // The first failure decides; QUIT is a courtesy whose own failure is dropped.
            QuitQuietly();
            throw;
        }
    } catch (...) {
        Busy = wasBusy;
        throw;
    }
    Busy = wasBusy;
    if (greeted && OnConnect) OnConnect(this);
}

void TNMSMTP::CheckComplete() {
    int retries = 0;
    for (;;) {
        const TPostMessage& m = PostMessage;
        const bool hasSender = !m.FromAddress.empty();
        const bool hasRecipient = m.ToAddress.Count() > 0 || m.ToCarbonCopy.Count() > 0 ||
                                  m.ToBlindCarbonCopy.Count() > 0;
        if (hasSender && hasRecipient) return;
        if (retries > 0 || !OnHeaderIncomplete) throw EIncompleteHeader();
        bool handled = false;
        OnHeaderIncomplete(handled, hasSender ? 2 : 1);
        if (!handled) throw EIncompleteHeader();
        ++retries;
    }
}

void TNMSMTP::RefuseUnsafeValues() const {
    RefuseInEnvelope(PostMessage.FromAddress, "The sender address (FromAddress)");
    // A recipient entry also goes whole into the To or CC header line, so a line break
    // anywhere in it is refused, not only inside the address RCPT TO would carry; a display
    // name encoded into it may be folded.
    const std::pair<const TStringList*, const char*> lists[] = {
        {&PostMessage.ToAddress, "ToAddress"},
        {&PostMessage.ToCarbonCopy, "ToCarbonCopy"},
        {&PostMessage.ToBlindCarbonCopy, "ToBlindCarbonCopy"},
    };
    for (const auto& [list, name] : lists)
        for (const std::string& entry : *list) {
            RefuseInHeader(entry, std::string("A recipient entry in ") + name);
            RefuseInEnvelope(ExtractAddress(entry), std::string("A recipient address in ") + name);
        }
}

void TNMSMTP::SendRecipients(const TStringList& List) {
    const int count = List.Count();
    // A handler may shorten the list while the loop runs.
    for (int i = 0; i < count && i < List.Count(); ++i) {
        const std::string entry = List[i];
        const std::string address = ExtractAddress(entry);
        if (address.empty()) continue;
        const TReply reply = Command("RCPT TO:<" + address + ">");
        try {
            CheckRecipient(entry, address, reply);
        } catch (const ERecipientRefused&) {
            // Nobody gets the mail unless everybody can: no DATA, and the transaction is
            // reset so the connection can carry another mail.
            Courtesy("RSET");
            throw;
        }
    }
}

void TNMSMTP::CheckRecipient(const std::string& Entry, const std::string& Address,
                             const TReply& Reply) {
    if (RecipientNotFound(Reply.Code) && OnRecipientNotFound) OnRecipientNotFound(Entry);
    if (ReplyFailed(Reply.Code)) throw ERecipientRefused(Reply.Code, Reply.Last(), Address);
}

void TNMSMTP::CheckDataReply(const TReply& Reply) {
    if (ReplyFailed(Reply.Code)) throw ERefusal(Reply.Code, Reply.Last());
}

void TNMSMTP::SendEnvelopeGroup() {
    enum class TKind { Reset, Mail, Recipient, Data };
    struct TGrouped {
        TKind Kind;
        std::string Text;
        std::string Entry;   // a recipient's entry as its list holds it
        std::string Address; // and the address RCPT TO carries
    };
    std::vector<TGrouped> group;
    const std::vector<std::string> envelope = EnvelopeCommands();
    group.push_back({TKind::Reset, "RSET", {}, {}});
    group.push_back({TKind::Mail, envelope.front(), {}, {}});
    for (const TStringList* list :
         {&PostMessage.ToAddress, &PostMessage.ToCarbonCopy, &PostMessage.ToBlindCarbonCopy})
        for (const std::string& entry : *list)
            if (std::string address = ExtractAddress(entry); !address.empty())
                group.push_back(
                    {TKind::Recipient, "RCPT TO:<" + address + ">", entry, std::move(address)});
    group.push_back({TKind::Data, "DATA", {}, {}});

    std::string text;
    for (const TGrouped& g : group)
        text.append(g.Text).append("\r\n");
    StatusMessage(StatusTrace, "Transaction");
    ClearReplyNumber();
    if (TTrace* trace = Trace()) {
        trace->Note("PIPELINING: " + std::to_string(group.size()) + " commands in one write");
        trace->Client(text);
    }
    SendBuffer(text.data(), text.size());

    for (std::size_t i = 0; i < group.size(); ++i) {
        const TGrouped& g = group[i];
        TReply reply;
        try {
            reply = Answer(g.Kind == TKind::Recipient ? "RCPT TO"
                           : g.Kind == TKind::Mail    ? "MAIL FROM"
                                                      : g.Text);
        } catch (const EAbortError&) {
            // Some replies came and then none: the server does not keep to its offer.
            if (i == 0 || !TimedOut) throw;
            throw EProtocolError("The server answered " + std::to_string(i) + " of the " +
                                 std::to_string(group.size()) +
                                 " commands sent together (PIPELINING) and then nothing "
                                 "within the time-out");
        }
        const std::size_t due = group.size() - i - 1;
        try {
            switch (g.Kind) {
            case TKind::Reset:
            case TKind::Mail:
                if (ReplyFailed(reply.Code)) throw ERefusal(reply.Code, reply.Last());
                break;
            case TKind::Recipient:
                CheckRecipient(g.Entry, g.Address, reply);
                break;
            case TKind::Data:
                CheckDataReply(reply);
                break;
            }
        } catch (const ERecipientRefused&) {
            // As one by one: no message, and the transaction reset.
            if (DrainGroup(due)) Courtesy("RSET");
            throw;
        } catch (...) {
            DrainGroup(due);
            throw;
        }
    }
}

bool TNMSMTP::DrainGroup(std::size_t Due) {
    if (Due == 0) return true;
    const int timeOut = TimeOut;
    TimeOut = timeOut > 0 && timeOut < Brief ? timeOut : Brief;
    bool open = true;
    try {
        for (std::size_t i = 1; i <= Due; ++i) {
            const TReply reply = Answer(i == Due ? "DATA" : "RCPT TO");
            // DATA comes last: a server that took it waits for a message that must not
            // come, and only a closed connection makes it drop the transaction.
            if (i == Due && reply.Code == 354) open = false;
        }
    } catch (const Exception&) {
        open = false;
    }
    TimeOut = timeOut;
    ClearCancel();
    if (!open) CloseQuietly();
    return open;
}

void TNMSMTP::CheckMail() {
    CheckComplete();
    if (OnSendStart) OnSendStart(this);
    RefuseUnsafeValues();
}

void TNMSMTP::PrepareMail() {
    AssembleMail();
    CheckMail();
}

std::vector<std::string> TNMSMTP::EnvelopeCommands() const {
    std::string mail = "MAIL FROM:<" + PostMessage.FromAddress + ">";
    // RFC 1870: the server learns the size first and can refuse at once, not after the upload.
    if (ServerSizeLimit >= 0) mail += " SIZE=" + std::to_string(DataSize());
    std::vector<std::string> commands{mail};
    for (const TStringList* list :
         {&PostMessage.ToAddress, &PostMessage.ToCarbonCopy, &PostMessage.ToBlindCarbonCopy})
        for (const std::string& entry : *list)
            if (const std::string address = ExtractAddress(entry); !address.empty())
                commands.push_back("RCPT TO:<" + address + ">");
    return commands;
}

void TNMSMTP::SendMail() {
    if (Busy) return;
    Busy = true;
    bool accepted = false;
    try {
        AssembleMail();
        CertifyConnect();
        CheckMail();
        CheckServerSize();

        if (ServerPipelining) {
            SendEnvelopeGroup();
        } else {
            TReply reply = Command("RSET");
            if (ReplyFailed(reply.Code)) throw ERefusal(reply.Code, reply.Last());
            reply = Command(EnvelopeCommands().front());
            if (ReplyFailed(reply.Code)) throw ERefusal(reply.Code, reply.Last());
            SendRecipients(PostMessage.ToAddress);
            SendRecipients(PostMessage.ToCarbonCopy);
            SendRecipients(PostMessage.ToBlindCarbonCopy);
            CheckDataReply(Command("DATA"));
        }
        if (TTrace* trace = Trace()) trace->BeginData();
        try {
            StartTransfer(DataSize());
            TForwardStream wire(
                [this](const char* Data, std::size_t Length) { SendData(Data, Length); });
            WriteData(wire);
            StatusMessage(StatusTrace, "Transaction");
            if (ServerPipelining && QuitAfterMail) {
                // The last mail: QUIT need not wait for the end of data's reply.
                Write(".\r\nQUIT\r\n");
                quitSent_ = true;
            } else {
                Writeln(".");
            }
        } catch (const ESockError&) {
            // A server that refuses the message may say so and hang up while it is still
            // being sent: its reply, not the broken send, tells what happened.
            RaiseWaitingRefusal();
            throw;
        } catch (...) {
            // The message could not be written whole (a file shrank while it was read).
            // Without the final "." the server discards the part it has; anything more
            // sent now, QUIT included, would only be taken as more of the message.
            CloseQuietly();
            throw;
        }
        const TReply reply = Answer("the end of data");
        if (ReplyFailed(reply.Code)) {
            if (OnFailure) OnFailure(this);
            throw ERefusal(reply.Code, reply.Last());
        }
        accepted = true;
        if (ClearParams) ClearParameters();
    } catch (...) {
        Busy = false;
        throw;
    }
    Busy = false;
    if (accepted && OnSuccess) OnSuccess(this);
}

void TNMSMTP::CheckServerSize() const {
    if (ServerSizeLimit <= 0) return;
    const std::int64_t size = DataSize();
    if (size > ServerSizeLimit)
        throw ETooLarge("The mail is " + std::to_string(size) +
                        " bytes; the server takes at most " + std::to_string(ServerSizeLimit) +
                        " (SIZE)");
}

void TNMSMTP::RaiseWaitingRefusal() {
    const bool timedOut = TimedOut;
    if (!DataAvailable()) return;
    TReply early;
    try {
        early = Answer("the message");
    } catch (const EProtocolError&) {
        throw;
    } catch (const Exception&) {
        RestoreTimedOut(timedOut);
        return;
    }
    RestoreTimedOut(timedOut);
    if (ReplyFailed(early.Code)) throw ERefusal(early.Code, early.Last());
}

void TNMSMTP::Disconnect() {
    ClearCancel(); // so that QUIT still goes out after an abort
    const bool sent = quitSent_;
    quitSent_ = false;
    try {
        const TReply reply = sent ? Answer("QUIT") : Command("QUIT");
        if (QuitRefused(reply.Code)) throw ERefusal(reply.Code, reply.Last());
    } catch (const EConnectionClosed&) {
        // The server hung up instead of answering QUIT: the mail was already accepted.
        SetReply(0, "");
    } catch (...) {
        TPowersock::Disconnect();
        throw;
    }
    TPowersock::Disconnect();
}

bool TNMSMTP::Verify(const std::string& Name) {
    CertifyConnect();
    RefuseInCommand(Name, "The VRFY name");
    return NameVerified(Command("VRFY " + Name).Code);
}

bool TNMSMTP::ExpandList(const std::string& Name) {
    if (Busy) return false;
    Busy = true;
    bool result = false;
    try {
        CertifyConnect();
        RefuseInCommand(Name, "The EXPN name");
        const TReply reply = Command("EXPN " + Name);
        if (!ReplyFailed(reply.Code)) {
            result = true;
            if (OnMailListReturn) OnMailListReturn(reply.First());
        }
    } catch (...) {
        Busy = false;
        throw;
    }
    Busy = false;
    return result;
}

void TNMSMTP::Abort() {
    TPowersock::Abort();
}

void TNMSMTP::ClearParameters() {
    PostMessage.ToAddress.Clear();
    PostMessage.ToCarbonCopy.Clear();
    PostMessage.ToBlindCarbonCopy.Clear();
    PostMessage.Attachments.Clear();
}

std::string TNMSMTP::ExtractAddress(const std::string& Entry) const {
    return ExtractAddressOf(Entry);
}

} // namespace quillo

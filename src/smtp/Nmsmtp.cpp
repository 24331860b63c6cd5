// The dialogue of the SMTP client with one server: greeting, HELO, the mail transaction,
// QUIT, VRFY and EXPN. The message it sends is assembled in NmsmtpMessage.cpp.
#include "smtp/Nmsmtp.h"

#include "net/Trace.h"
#include "smtp/Address.h"
#include "smtp/Replies.h"

#include <string_view>

namespace quillo {

namespace {

bool HoldsLineBreakOrNul(std::string_view Value) {
    return Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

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

// An address between "<" and ">" of MAIL FROM or RCPT TO: nothing that ends the path early or
// adds parameters, and short enough for one command line.
void RefuseInPath(std::string_view Address, const std::string& What) {
    const std::string fault = AddressFault(Address);
    if (!fault.empty()) throw EValueRefused(What + " " + fault);
    if (Address.size() > 65000) throw EValueRefused(What + " is too long for a command line");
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

std::string TNMSMTP::Command(const std::string& Text) {
    std::string reply = Transaction(Text);
    // An empty reply means the server has closed the connection; its reply number 0 would
    // otherwise pass every threshold and report a lost mail as sent.
    if (reply.empty()) throw ESockError("Connection closed by the server");
    return reply;
}

void TNMSMTP::Connect() {
    const bool wasBusy = Busy;
    Busy = true;
    bool greeted = false;
    try {
        // Refused before any connection is opened; the handler's retry is checked again.
        RefuseInCommand(UserID, "The HELO name (UserID)");
        TPowersock::Connect();
        try {
            if (Submission.Tls == TTlsMode::Implicit) StartSecure();
            std::string reply = ReadLn();
            if (reply.empty()) throw ESockError("Connection closed by the server");
            const int greeting = ReplyNumberOf(reply);
            ReadExtraLines(reply);
            if (ReplyFailed(greeting)) throw ERefusal(greeting, reply);
            int retries = 0;
            const bool submitted = Submission.UsesEhlo() && Submit();
            while (!submitted) {
                RefuseInCommand(UserID, "The HELO name (UserID)");
                reply = Command("HELO " + UserID);
                ReadExtraLines(reply);
                if (HeloAccepted(ReplyNumber)) break;
                if (retries > 0 || !OnAuthenticationFailed) throw EHeloRefused(ReplyNumber);
                bool handled = false;
                OnAuthenticationFailed(handled);
                if (!handled) throw EHeloRefused(ReplyNumber);
                ++retries;
            }
            greeted = true;
        } catch (...) {
            // Its own failure, if any, replaces this one. A submission that failed before
            // it could be secured has closed the connection already.
            if (Connected || !Submission.UsesEhlo()) Disconnect();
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
    RefuseInCommand(PostMessage.FromAddress, "The sender address (FromAddress)");
    RefuseInPath(PostMessage.FromAddress, "The sender address (FromAddress)");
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
            RefuseInCommand(ExtractAddress(entry), std::string("A recipient address in ") + name);
            RefuseInPath(ExtractAddress(entry), std::string("A recipient address in ") + name);
        }
}

void TNMSMTP::SendRecipients(const TStringList& List) {
    const int count = List.Count();
    // A handler may shorten the list while the loop runs.
    for (int i = 0; i < count && i < List.Count(); ++i) {
        const std::string entry = List[i];
        const std::string address = ExtractAddress(entry);
        if (address.empty()) continue;
        Command("RCPT TO:<" + address + ">");
        if (RecipientNotFound(ReplyNumber) && OnRecipientNotFound) OnRecipientNotFound(entry);
    }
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
    std::vector<std::string> commands{"MAIL FROM:<" + PostMessage.FromAddress + ">"};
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

        std::string reply = Command("RSET");
        if (ReplyFailed(ReplyNumber)) throw ERefusal(ReplyNumber, reply);
        reply = Command("MAIL FROM:<" + PostMessage.FromAddress + ">");
        if (ReplyFailed(ReplyNumber)) throw ERefusal(ReplyNumber, reply);
        SendRecipients(PostMessage.ToAddress);
        SendRecipients(PostMessage.ToCarbonCopy);
        SendRecipients(PostMessage.ToBlindCarbonCopy);
        reply = Command("DATA");
        if (ReplyFailed(ReplyNumber)) throw ERefusal(ReplyNumber, reply);
        if (TTrace* trace = Trace()) trace->BeginData();
        Write(FinalHeader.Text() + "\r\n\r\n");
        SendStream(BodyStream);
        reply = Command(".");
        if (ReplyFailed(ReplyNumber)) {
            if (OnFailure) OnFailure(this);
            throw ERefusal(ReplyNumber, reply);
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

void TNMSMTP::Disconnect() {
    Canceled = false; // so that QUIT still goes out after an abort
    try {
        const std::string reply = Transaction("QUIT");
        if (QuitRefused(ReplyNumber)) throw ERefusal(ReplyNumber, reply);
    } catch (...) {
        TPowersock::Disconnect();
        throw;
    }
    TPowersock::Disconnect();
}

bool TNMSMTP::Verify(const std::string& Name) {
    CertifyConnect();
    RefuseInCommand(Name, "The VRFY name");
    Command("VRFY " + Name);
    return NameVerified(ReplyNumber);
}

bool TNMSMTP::ExpandList(const std::string& Name) {
    if (Busy) return false;
    Busy = true;
    bool result = false;
    try {
        CertifyConnect();
        RefuseInCommand(Name, "The EXPN name");
        std::string reply = Command("EXPN " + Name);
        if (!ReplyFailed(ReplyNumber)) {
            result = true;
            if (OnMailListReturn) OnMailListReturn(reply);
            ReadExtraLines(reply);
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

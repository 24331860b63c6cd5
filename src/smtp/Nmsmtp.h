// The SMTP client: one outgoing message record, the message written out as it is sent, and
// the dialogue with one server over the line transport it derives from.
#pragma once

#include "codec/Nmuue.h"
#include "net/Psock.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "smtp/Failures.h"
#include "smtp/Nmextstr.h"
#include "smtp/ReplyReader.h"
#include "smtp/Submission.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Text type of a message without attachments.
enum TSubType : std::uint8_t { mtPlain, mtEnriched, mtSgml, mtTabSeperated, mtHtml };

using THeaderInComplete = std::function<void(bool& handled, int hiType)>;
using TRecipientNotFound = std::function<void(const std::string& Recipient)>;
using TFileItem = std::function<void(const std::string& Filename)>;
using TMailListReturn = std::function<void(const std::string& MailAddress)>;

// A body text handed over line by line instead of TPostMessage::Body, so that it need never
// be held whole: the client walks it once as it prepares the mail (to decide and measure) and
// once more as it sends it. The second walk must give the same lines; a source that cannot
// raises, and the send then ends before the final ".".
class TBodySource {
public:
    virtual ~TBodySource() = default;
    // Calls Line for every line, first to last, without its line end.
    virtual void Lines(const std::function<void(std::string_view Line)>& Line) = 0;
};

// The outgoing message. The lists are owned; callers add to them in place, and the SetLines
// functions copy another list's lines in.
class TPostMessage : public TObject {
public:
    std::string FromName;     // display name, used only in the "From: " line
    std::string FromAddress;  // header line and MAIL FROM, unchanged
    std::string Subject;      // no Subject line when empty
    std::string LocalProgram; // X-Mailer, none when empty
    std::string Date;         // Date line text, none when empty
    std::string MessageID;    // Message-ID line text (after Date), none when empty
    std::string ReplyTo;      // Reply-To line text, none when empty
    TStringList Attachments;  // one file path per entry
    TStringList ToAddress;
    TStringList ToCarbonCopy;
    TStringList ToBlindCarbonCopy;           // envelope only, never in the header
    TStringList Body;                        // one line per entry, without line ends
    std::shared_ptr<TBodySource> BodySource; // when set, the text instead of Body

    void SetLinesTo(const TStringList& Value) { ToAddress.Assign(Value); }
    void SetLinesCC(const TStringList& Value) { ToCarbonCopy.Assign(Value); }
    void SetLinesBCC(const TStringList& Value) { ToBlindCarbonCopy.Assign(Value); }
    void SetLinesBody(const TStringList& Value) { Body.Assign(Value); }
    void SetLinesAttachments(const TStringList& Value) { Attachments.Assign(Value); }
};

class TNMSMTP : public TPowersock {
public:
    explicit TNMSMTP(TComponent* AOwner = nullptr);
    ~TNMSMTP() override;

    std::string Charset = "us-ascii";
    // The text goes in base64 (Content-Transfer-Encoding: base64, lines of 76). It also does,
    // whatever this says, when a text line would be longer than 998 octets on the wire.
    bool TextBase64 = false;
    // Fired at the end of a successful Connect, after HELO. It hides the transport's connect
    // notification event of the same name, which this client leaves unused.
    TNotifyEvent OnConnect;
    TPostMessage PostMessage;
    TExStringList FinalHeader;
    bool Busy = false;
    std::string UserID;   // argument of HELO
    std::string Boundary; // MIME boundary of the last multipart message
    TSubType SubType = mtPlain;
    THeaderInComplete OnHeaderIncomplete;
    TNotifyEvent OnSendStart;
    TNotifyEvent OnSuccess;
    TNotifyEvent OnFailure;
    TFileItem OnEncodeStart;
    TFileItem OnEncodeEnd;
    TFileItem OnAttachmentNotFound;
    TRecipientNotFound OnRecipientNotFound;
    TMailListReturn OnMailListReturn;
    THandlerEvent OnAuthenticationFailed;
    UUMethods EncodeType = uuMime;
    // Largest attachment in bytes; 0 means no limit. A larger one raises ETooLarge before MAIL
    // FROM; one that shrinks while it is sent raises EReadError before the final ".".
    std::uint64_t MaxAttachmentSize = 0;
    // What the server's EHLO reply said of SIZE (RFC 1870): -1 not offered (or HELO), 0 no
    // limit given, else its limit in bytes. Set by Connect.
    std::int64_t ServerSizeLimit = -1;
    // The server's EHLO reply offered PIPELINING (RFC 2920): SendMail sends RSET, MAIL FROM,
    // every RCPT TO and DATA in one write and reads their replies in order. Set by Connect.
    bool ServerPipelining = false;
    // Set when no other mail follows on this connection: with PIPELINING, QUIT goes out with
    // the end of data, and Disconnect (or QuitQuietly) only reads its reply.
    bool QuitAfterMail = false;
    // The name an attachment goes under, given the part of its path after the last "/" (in
    // the system code page, as it stands in the file system); unset, that part as it is.
    std::function<std::string(const std::string& Name)> OnAttachmentName;
    bool ClearParams = true;
    // EHLO, TLS and login (Submission.h); the defaults keep the HELO dialogue.
    TSubmission Submission;

    void SetFinalHeader(const TStringList& Value) { FinalHeader.Assign(Value); }

    // Socket connection, greeting and HELO. A failure after the connection was opened sends
    // QUIT and closes it before it propagates.
    void Connect() override;
    // Assembles the message and runs one complete mail transaction. A refused command raises
    // ERefusal with the reply line (ERecipientRefused for a recipient: the transaction is
    // reset and no DATA is sent); a reply that is not one raises EProtocolError; no sender or
    // recipient raises EIncompleteHeader; a closed connection raises EConnectionClosed (and
    // a reply to the final "." that never comes EDataReplyLost); any reply to DATA but 354
    // raises ERefusal when it fails, else EProtocolError; a CR,
    // LF or NUL in the sender or a recipient entry, or an address that would break out of
    // its "<...>", raises EValueRefused before RSET.
    void SendMail();
    // What SendMail does before its first command, without a connection: assembles the
    // message, checks it (a refused value raises as in SendMail) and raises OnSendStart.
    // WriteData then writes what would follow DATA.
    void PrepareMail();
    // The envelope commands SendMail would send for the current message, without line ends:
    // MAIL FROM (with SIZE when the server offers it), then one RCPT TO for each recipient
    // entry that has an address.
    std::vector<std::string> EnvelopeCommands() const;
    // Writes the assembled message to Sink as it is produced, through one fixed buffer: the
    // header block, then the body with each attachment read and encoded on the way. These
    // are the bytes after DATA up to the final "." (dot-stuffed, CR LF line ends). A source
    // that gives fewer bytes than it was measured at raises EReadError naming the file.
    void WriteData(TStream& Sink);
    // The exact number of bytes WriteData writes, known before any is written.
    std::int64_t DataSize() const;
    // QUIT, then the socket is closed whatever the reply. A server that hangs up instead of
    // answering QUIT does not fail it.
    void Disconnect() override;
    // After a failed transaction: QUIT when the connection is still up, its reply awaited
    // briefly and ignored, then the socket is closed. Never raises.
    void QuitQuietly();
    // Closes the socket without QUIT (the connection is lost or not answering). Never raises.
    void CloseQuietly();
    bool Verify(const std::string& Name);
    bool ExpandList(const std::string& Name);
    void Abort() override;
    // Empties the recipient lists and Attachments (not Body, not the strings).
    void ClearParameters();
    // The bare address of a recipient entry, for RCPT TO.
    std::string ExtractAddress(const std::string& Entry) const;
    // Reads continuation lines; Reply is left holding the last line read.
    void ReadExtraLines(std::string& Reply);
    // Reads one whole reply (What names the command it answers, for messages) under one
    // time-out. Raises EProtocolError for a line that is not a reply line, a change of code
    // or a reply beyond MaxReplyLines or MaxReplyBytes, ESockError when the peer has closed.
    TReply ReadReply(const std::string& What);
    // Builds FinalHeader from PostMessage and makes every choice that needs the whole text
    // (base64 text, the boundary) and the size of the body. Each attachment is opened and
    // measured; one without a size (a pipe) is read whole here, within MaxAttachmentSize.
    void AssembleMail();
    // Writes the part of attachment number Index (counted from 1) to Target.
    void SendAttachments(int Index, TStream& Target);

private:
    // Sends Text and reads its whole reply (ReadReply); ReplyNumber and LastReply are set from
    // it and every line is reported as a status.
    TReply Command(const std::string& Text);
    // Reads the reply to a command already sent, as Command does.
    TReply Answer(const std::string& What);
    // A command whose reply does not matter: awaited briefly, any failure dropped. Sent: the
    // command already went out, and only its reply is read.
    void Courtesy(const std::string& Text, bool Sent = false);
    // The header block and the empty line after it, as WriteData writes it.
    std::string HeaderBlock() const;
    // After a failed send of the message: a refusal the server sent meanwhile is raised.
    void RaiseWaitingRefusal();
    void CheckComplete();
    // The checks and the send-start event between assembly and the first command.
    void CheckMail();
    void RefuseUnsafeValues() const;
    void SendRecipients(const TStringList& List);
    // Reports a refused recipient to OnRecipientNotFound and raises ERecipientRefused for a
    // failed reply.
    void CheckRecipient(const std::string& Entry, const std::string& Address, const TReply& Reply);
    // DATA's reply: a failed one raises ERefusal.
    void CheckDataReply(const TReply& Reply);
    // The envelope as one group (RSET, MAIL FROM, every RCPT TO, DATA); the replies are
    // decided in order as the one-by-one dialogue decides them.
    void SendEnvelopeGroup();
    // After a verdict inside a group: reads the replies still due, briefly. A DATA the server
    // took (354) leaves it waiting for the message, so the connection is closed; false then.
    bool DrainGroup(std::size_t Due);
    // Calls Line for each line of the text (BodySource, else Body).
    void ForEachBodyLine(const std::function<void(std::string_view Line)>& Line) const;
    void WriteBodyLines(TStream& Target);
    void WriteBodyBase64(TStream& Target);
    // A text that did not come out as long as it was measured (a body file that changed).
    void CheckTextLength(std::int64_t Written) const;
    void AddMultipartContentLine();
    void WriteMultipartBody(TStream& Target);
    std::string TextPartHead() const;
    // Checks the mail's size against the server's SIZE limit (ETooLarge naming both).
    void CheckServerSize() const;

    // An attachment as AssembleMail found it: the file stays open until it is sent, or a
    // source without a size is held whole.
    struct TAttachmentSource {
        std::string Path;
        std::string Head; // the part's header lines and the empty line
        std::unique_ptr<TFileStream> File;
        std::unique_ptr<TMemoryStream> Whole;
        std::int64_t Size = 0; // bytes to encode
    };
    std::vector<TAttachmentSource> sources_;
    bool quitSent_ = false; // QUIT went out with the end of data; its reply is still due
    bool textBase64_ = false;
    std::int64_t textBytes_ = 0; // the text's bytes with their CR LF, before any encoding
    std::int64_t textSize_ = 0;  // and as it goes on the wire
    std::int64_t bodySize_ = 0;  // what follows the header block
    // The starts of the text lines that could read as a boundary, found in the first walk.
    std::vector<std::string> boundaryLike_;

    // EHLO, STARTTLS and AUTH in place of HELO, run by a submission session
    // (SubmissionSession.h) through the calls below. False when the server refused EHLO and
    // HELO may be tried instead.
    bool Submit();
    void StartSecure();
    // Sends Command and reads its whole reply; ReplyNumber and LastReply are set from it and
    // its last line is reported as a status.
    TReply Exchange(const std::string& Command);
    // Sends Line (credentials) without the work area's copy, then as Exchange; the trace shows
    // Shown and "<hidden>" instead.
    TReply ExchangeSecret(const TSecret& Line, const std::string& Shown);
    class TSubmissionCalls;
};

} // namespace quillo

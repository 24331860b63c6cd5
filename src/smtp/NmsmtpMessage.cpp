// The message of the SMTP client: header lines, the text body, the multipart body with its
// attachment parts and their file-name parameters, written out while they are sent. The
// dialogue is in Nmsmtp.cpp.
#include "codec/Nms_stream.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/FileStream.h"
#include "platform/ProgramFolder.h"
#include "platform/Random.h"
#include "smtp/Nmsmtp.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quillo {

namespace {

void WriteText(TStream& Stream, std::string_view Text) {
    if (!Text.empty()) Stream.WriteBuffer(Text.data(), static_cast<std::int32_t>(Text.size()));
}

// Writes Text with one more "." in front of every line that begins with "." (a line begins at
// Text's start and after each LF), so that no line of the message can end DATA early.
void WriteDotStuffed(TStream& Stream, std::string_view Text) {
    const char* const begin = Text.data();
    const char* const end = begin + Text.size();
    const char* pending = begin;
    const auto flush = [&](const char* upTo) {
        while (pending < upTo) {
            const auto n = static_cast<std::int32_t>(
                std::min<std::int64_t>(upTo - pending, std::int64_t{1} << 30));
            Stream.WriteBuffer(pending, n);
            pending += n;
        }
    };
    for (const char* q = begin; q < end;) {
        const void* dot = std::memchr(q, '.', static_cast<std::size_t>(end - q));
        if (dot == nullptr) break;
        const char* d = static_cast<const char*>(dot);
        if (d == begin || d[-1] == '\n') {
            flush(d);
            WriteText(Stream, ".");
        }
        q = d + 1;
    }
    flush(end);
}

// The last component of a path: after the last "/" (on Windows "\" and ":" too, which never
// name a file there). On Linux "\" and ":" are ordinary characters of a file name (time
// stamps such as 10:30:00), so cutting there would send a wrong name. Walking by characters keeps a
// trail byte of a double-byte character from counting.
std::string FileNameOf(std::string_view Path) {
    const TCodePage& cp = SystemCodePage();
    std::size_t start = 0;
    for (std::size_t i = 0; i < Path.size(); i += CharLength(Path, i, cp)) {
        const char c = Path[i];
        if (IsPathSeparator(c)) start = i + 1;
    }
    return std::string(Path.substr(start));
}

// A name that can stand between double quotes as it is ("\" would start a quoted pair).
bool IsPlainName(std::string_view Name) {
    return std::all_of(Name.begin(), Name.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

// How every boundary line of a multipart message begins; six letters and "====" follow.
constexpr std::string_view BoundaryStem = "--====================54535";

// The longest line RFC 5322 allows, without its CR LF.
constexpr std::size_t MaxLineOctets = 998;

// The file name for the Content-Type "name" parameter as Outlook and many Japanese readers
// read it: UTF-8 encoded words inside the quoted value, each at most 75 characters and made
// of whole characters, folded so that no line is longer than 76.
std::string EncodedNameParameter(std::string_view Name) {
    const std::string utf8 = CodePageToUtf8(Name);
    static const TCodePage utf8Cp = CodePageOf("UTF-8");
    constexpr std::string_view start = "=?UTF-8?B?", end = "?=";
    const auto wordLength = [&](std::size_t Raw) {
        return start.size() + Base64Length(Raw) + end.size();
    };
    std::string out = "\r\n name=\"";
    std::size_t used = 7; // ' name="'
    std::string raw;
    const auto close = [&] {
        out += start;
        AppendBase64(raw, out);
        out += end;
        raw.clear();
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = CharLength(utf8, i, utf8Cp);
        // Room for the closing quote on the line as well.
        if (!raw.empty() &&
            (wordLength(raw.size() + n) > 75 || used + wordLength(raw.size() + n) + 1 > 76)) {
            close();
            out += "\r\n ";
            used = 1;
        }
        raw.append(utf8, i, n);
        i += n;
    }
    close();
    return out + "\"";
}

// RFC 2231 extended value: charset, empty language, percent escapes for all but attr-chars.
std::string ExtendedValue(std::string_view Name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // UTF-8 whatever the system's code page, as in the encoded words: every reader must know
    // it, and the same name gives the same bytes from every system.
    std::string out = "UTF-8''";
    for (const char c : CodePageToUtf8(Name)) {
        const auto b = static_cast<unsigned char>(c);
        const bool attrChar = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                              (b >= '0' && b <= '9') ||
                              std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (attrChar) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// The length WriteDotStuffed gives Text.
std::int64_t DotStuffedLength(std::string_view Text) {
    auto n = static_cast<std::int64_t>(Text.size());
    for (std::size_t at = 0; (at = Text.find('.', at)) != std::string_view::npos; ++at)
        if (at == 0 || Text[at - 1] == '\n') ++n;
    return n;
}

// Length of the base64 text of Size bytes in lines of 76 characters (57 bytes) with CR LF.
std::int64_t Base64TextLength(std::int64_t Size) {
    const std::int64_t rest = Size % 57;
    return Size / 57 * 78 + (rest > 0 ? (rest + 2) / 3 * 4 + 2 : 0);
}

// Length of the encoder's lines for Size bytes, the doubled dot of a uuencoded line included.
std::int64_t EncodedLength(std::int64_t Size, UUMethods Method) {
    const std::int64_t rest = Size % 45;
    if (Method == uuMime) return Size / 45 * 62 + (rest > 0 ? (rest + 2) / 3 * 4 + 2 : 0);
    // A length character, four characters per three bytes (two or three for the last one or
    // two), CR LF; a line of 14 bytes begins with "." and gets a second one; the closing line.
    static constexpr std::int64_t tail[] = {0, 2, 3};
    std::int64_t n = Size / 45 * 63 + 3;
    if (rest > 0) n += 1 + rest / 3 * 4 + tail[rest % 3] + 2 + (rest == 14 ? 1 : 0);
    return n;
}

// Doubles the "." that begins a line, across writes: between the encoder and the message
// for uuencoded lines, whose length character can be ".".
class TDotStuffer : public TStream {
public:
    explicit TDotStuffer(TStream& Next) : next_(Next) {}
    std::int32_t Read(void*, std::int32_t) override { return 0; }
    std::int32_t Write(const void* Buffer, std::int32_t Count) override {
        const auto* p = static_cast<const char*>(Buffer);
        std::int32_t from = 0;
        for (std::int32_t i = 0; i < Count; ++i) {
            if (lineStart_ && p[i] == '.') {
                next_.WriteBuffer(p + from, i - from);
                next_.WriteBuffer(".", 1);
                from = i;
            }
            lineStart_ = p[i] == '\n';
        }
        next_.WriteBuffer(p + from, Count - from);
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override {
        return next_.Seek(Offset, Origin);
    }
    bool MergesWrites() const override { return true; }

private:
    TStream& next_;
    bool lineStart_ = true;
};

// A source seen at the size it was measured at: a file that grows is sent as it was, and
// the bytes read tell whether it shrank.
class TMeasuredSource : public TStream {
public:
    TMeasuredSource(TStream& Source, std::int64_t Size) : source_(Source), size_(Size) {}
    std::int32_t Read(void* Buffer, std::int32_t Count) override {
        const auto want =
            static_cast<std::int32_t>(std::min<std::int64_t>(Count, size_ - position_));
        if (want <= 0) return 0;
        const std::int32_t n = source_.Read(Buffer, want);
        if (n > 0) position_ += n;
        read_ += std::max(n, 0);
        return n;
    }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override {
        const std::int64_t to = Origin == soFromBeginning ? Offset
                                : Origin == soFromCurrent ? position_ + Offset
                                                          : size_ + Offset;
        if (to != position_)
            position_ = source_.Seek(std::clamp<std::int64_t>(to, 0, size_), soFromBeginning);
        return position_;
    }
    bool ReadsWholeCounts() const override { return source_.ReadsWholeCounts(); }
    std::int64_t BytesRead() const { return read_; }

private:
    TStream& source_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::int64_t read_ = 0;
};

} // namespace

void TNMSMTP::AssembleMail() {
    const TPostMessage& m = PostMessage;
    sources_.clear();
    bodySize_ = 0;
    FinalHeader.Clear();
    FinalHeader.Add("From: " + m.FromName + "<" + m.FromAddress + ">");
    const auto joined = [](const TStringList& List) {
        std::string out;
        for (int i = 0; i < List.Count(); ++i) {
            if (i > 0) out += ',';
            out += List[i];
        }
        return out;
    };
    if (m.ToAddress.Count() > 0) FinalHeader.Add("To: " + joined(m.ToAddress));
    if (m.ToCarbonCopy.Count() > 0) FinalHeader.Add("CC: " + joined(m.ToCarbonCopy));
    FinalHeader.SetValue("Subject", m.Subject);
    FinalHeader.SetValue("X-Mailer", m.LocalProgram);
    if (!m.ReplyTo.empty()) FinalHeader.SetValue("Reply-To", m.ReplyTo);
    if (!m.Date.empty()) FinalHeader.SetValue("Date", m.Date);
    if (!m.MessageID.empty()) FinalHeader.SetValue("Message-ID", m.MessageID);
    FinalHeader.Add("Mime-Version: 1.0");

    // Every choice that needs the whole text is made in this one pass, before anything is
    // sent; the text is then written out once.
    std::int64_t stuffed = 0;
    bool tooLong = false;
    textBytes_ = 0;
    boundaryLike_.clear();
    ForEachBodyLine([&](std::string_view Line) {
        textBytes_ += static_cast<std::int64_t>(Line.size()) + 2;
        stuffed += DotStuffedLength(Line) + 2;
        // A line past the limit would be refused or broken on the way, inside a JIS pair too.
        const bool dot = !Line.empty() && Line.front() == '.';
        if (Line.size() + (dot ? 1 : 0) > MaxLineOctets) tooLong = true;
        if (Line.starts_with(BoundaryStem))
            boundaryLike_.emplace_back(Line.substr(0, BoundaryStem.size() + 10));
    });
    textBase64_ = TextBase64 || tooLong;
    textSize_ = textBase64_ ? Base64TextLength(textBytes_) : stuffed;
    const std::int64_t text = textSize_;

    const bool multipart = m.Attachments.Count() > 0;
    if (!multipart) {
        const char* type;
        switch (SubType) {
        case mtEnriched:
            type = "text/enriched";
            break;
        case mtSgml:
            type = "text/sgml";
            break;
        case mtTabSeperated:
            type = "text/tab-separated-values";
            break;
        case mtHtml:
            type = "text/html";
            break;
        case mtPlain:
        default: // a value outside the enumeration too
            type = "text/plain";
            break;
        }
        FinalHeader.Add(std::string("Content-Type: ") + type + "; charset=" + Charset);
        if (textBase64_) FinalHeader.Add("Content-Transfer-Encoding: base64");
        bodySize_ = text;
        return;
    }
    AddMultipartContentLine();
    bodySize_ = static_cast<std::int64_t>(TextPartHead().size()) + text;
    // Each source is opened and measured now, so a missing or oversized one stops the mail
    // before MAIL FROM; its encoded length follows from its size.
    const std::uint64_t limit = MaxAttachmentSize > 0 ? MaxAttachmentSize : std::uint64_t{1} << 62;
    for (int i = 0; i < m.Attachments.Count(); ++i) {
        TAttachmentSource& source = sources_.emplace_back();
        source.Path = m.Attachments[i];
        const std::string name =
            OnAttachmentName ? OnAttachmentName(FileNameOf(source.Path)) : FileNameOf(source.Path);
        std::string& head = source.Head;
        head = "--" + Boundary + "\r\n";
        if (IsPlainName(name)) {
            head += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
            head += "Content-Transfer-Encoding: base64\r\n";
            head += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        } else {
            // Raw 8-bit bytes are not allowed in a header. RFC 2231 carries any name intact;
            // the encoded words are what Outlook and many Japanese readers show.
            const std::string value = ExtendedValue(name);
            head += "Content-Type: application/octet-stream;" + EncodedNameParameter(name) + "\r\n";
            head += "Content-Transfer-Encoding: base64\r\n";
            head += "Content-Disposition: attachment; filename*=" + value + "\r\n";
        }
        head += "\r\n";
        try {
            source.File = std::make_unique<TFileStream>(source.Path, fmOpenRead);
        } catch (const EFOpenError&) {
            if (OnAttachmentNotFound) OnAttachmentNotFound(source.Path);
            throw;
        }
        if (source.File->Sequential()) {
            // Without a size it can be read only once: it is held whole, within the limit.
            source.Whole = std::make_unique<TMemoryStream>();
            ReadSource(*source.File, *source.Whole, limit);
            source.File.reset();
            source.Size = source.Whole->Size();
        } else {
            CheckSourceSize(*source.File, limit);
            source.Size = source.File->MeasuredSize();
        }
        bodySize_ +=
            static_cast<std::int64_t>(head.size()) + EncodedLength(source.Size, EncodeType);
    }
    bodySize_ += static_cast<std::int64_t>(Boundary.size()) + 6; // "--" boundary "--" CR LF
}

std::string TNMSMTP::HeaderBlock() const {
    std::string header = FinalHeader.Text() + "\r\n\r\n";
    // Like a written text, the block ends at a zero byte.
    if (const std::size_t zero = header.find('\0'); zero != std::string::npos) header.resize(zero);
    return header;
}

std::int64_t TNMSMTP::DataSize() const {
    return static_cast<std::int64_t>(HeaderBlock().size()) + bodySize_;
}

void TNMSMTP::WriteData(TStream& Sink) {
    // Bytes only go forward into Sink: the encoder's rewind at the end of each attachment
    // must not move a sink that can seek.
    TForwardStream forward([&Sink](const char* Data, std::size_t Length) {
        for (std::size_t at = 0; at < Length;) {
            const std::size_t n = std::min<std::size_t>(Length - at, std::size_t{1} << 30);
            Sink.WriteBuffer(Data + at, static_cast<std::int32_t>(n));
            at += n;
        }
    });
    TS_BufferStream out(forward);
    WriteText(out, HeaderBlock());
    if (PostMessage.Attachments.Count() > 0)
        WriteMultipartBody(out);
    else if (textBase64_)
        WriteBodyBase64(out);
    else
        WriteBodyLines(out);
    // The last bytes go now, where a failure is raised rather than lost in the destructor.
    if (!out.FlushBuffer()) throw EStreamError("Stream write error");
}

void TNMSMTP::ForEachBodyLine(const std::function<void(std::string_view Line)>& Line) const {
    if (PostMessage.BodySource) {
        PostMessage.BodySource->Lines(Line);
        return;
    }
    for (const std::string& line : PostMessage.Body)
        Line(line);
}

void TNMSMTP::CheckTextLength(std::int64_t Written) const {
    if (Written != textBytes_)
        throw EReadError("the body text changed while it was sent (" + std::to_string(Written) +
                         " bytes instead of " + std::to_string(textBytes_) + ")");
}

void TNMSMTP::WriteBodyBase64(TStream& Target) {
    // The text with its CR LF line ends, in lines of 76 characters (57 bytes each); a base64
    // line never begins with ".".
    constexpr std::size_t chunk = 57;
    std::string pending, out;
    std::int64_t written = 0;
    ForEachBodyLine([&](std::string_view Line) {
        pending += Line;
        pending += "\r\n";
        written += static_cast<std::int64_t>(Line.size()) + 2;
        if (pending.size() < 32 * 1024) return;
        const std::size_t whole = pending.size() / chunk * chunk;
        for (std::size_t i = 0; i < whole; i += chunk) {
            AppendBase64(std::string_view(pending).substr(i, chunk), out);
            out += "\r\n";
        }
        pending.erase(0, whole);
        WriteText(Target, out);
        out.clear();
    });
    CheckTextLength(written);
    for (std::size_t i = 0; i < pending.size(); i += chunk) {
        AppendBase64(std::string_view(pending).substr(i, chunk), out);
        out += "\r\n";
    }
    WriteText(Target, out);
}

void TNMSMTP::WriteBodyLines(TStream& Target) {
    std::int64_t written = 0;
    ForEachBodyLine([&](std::string_view Line) {
        WriteDotStuffed(Target, Line);
        WriteText(Target, "\r\n");
        written += static_cast<std::int64_t>(Line.size()) + 2;
    });
    CheckTextLength(written);
}

void TNMSMTP::AddMultipartContentLine() {
    // The usual boundary is the first one drawn; while a text line would read as it (and so
    // end the text part early), the next letters are drawn.
    const auto inText = [this] {
        const std::string line = "--" + Boundary;
        return std::any_of(boundaryLike_.begin(), boundaryLike_.end(),
                           [&line](const std::string& Text) { return Text.starts_with(line); });
    };
    do {
        std::string letters;
        for (int i = 0; i < 6; ++i)
            letters += static_cast<char>('a' + Random(25));
        Boundary = std::string(BoundaryStem.substr(2)) + letters + "====";
    } while (inText());
    FinalHeader.Add("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"");
}

std::string TNMSMTP::TextPartHead() const {
    return "--" + Boundary + "\r\nContent-Type: text/plain; charset=" + Charset +
           (textBase64_ ? "\r\nContent-Transfer-Encoding: base64" : "") + "\r\n\r\n";
}

void TNMSMTP::WriteMultipartBody(TStream& Target) {
    WriteText(Target, TextPartHead());
    if (textBase64_)
        WriteBodyBase64(Target);
    else
        WriteBodyLines(Target);
    for (int i = 1; i <= static_cast<int>(sources_.size()); ++i)
        SendAttachments(i, Target);
    WriteText(Target, "--" + Boundary + "--\r\n");
}

void TNMSMTP::SendAttachments(int Index, TStream& Target) {
    TAttachmentSource& source = sources_.at(static_cast<std::size_t>(Index - 1));
    WriteText(Target, source.Head);

    TStream& from = source.File ? static_cast<TStream&>(*source.File) : *source.Whole;
    TMeasuredSource measured(from, source.Size);
    // Base64 never starts a line with "."; uuencode can, and such a line gets the doubled dot
    // of a body line.
    TDotStuffer stuffed(Target);
    TNMUUProcessor encoder(this);
    encoder.Method = EncodeType;
    encoder.SourceStream = &measured;
    encoder.TargetStream = EncodeType == uuMime ? &Target : static_cast<TStream*>(&stuffed);
    if (OnEncodeStart) OnEncodeStart(source.Path);
    encoder.Encode();
    if (OnEncodeEnd) OnEncodeEnd(source.Path);
    // A file that shrank while it was sent would go out short: the caller must not end DATA.
    if (source.File) CheckSourceComplete(*source.File, measured.BytesRead());
    source.File.reset();
    source.Whole.reset();
}

} // namespace quillo

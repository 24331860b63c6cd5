// The message assembly of the SMTP client: header lines, the text body, the multipart body
// with its attachment parts and their file-name parameters. The dialogue is in Nmsmtp.cpp.
#include "codec/Nms_stream.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/FileStream.h"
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

// The last component of a path: after the last "/". On Linux "\" and ":" are ordinary
// characters of a file name (time stamps such as 10:30:00), so cutting there would send a
// wrong name. Walking by characters keeps a trail byte of a double-byte character from
// counting.
std::string FileNameOf(std::string_view Path) {
    const TCodePage& cp = SystemCodePage();
    std::size_t start = 0;
    for (std::size_t i = 0; i < Path.size(); i += CharLength(Path, i, cp)) {
        const char c = Path[i];
        if (c == '/') start = i + 1;
    }
    return std::string(Path.substr(start));
}

// A name that can stand between double quotes as it is ("\" would start a quoted pair).
bool IsPlainName(std::string_view Name) {
    return std::all_of(Name.begin(), Name.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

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
    std::string out = SystemCodePage().Name + "''";
    for (const char c : Name) {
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

} // namespace

void TNMSMTP::AssembleMail() {
    const TPostMessage& m = PostMessage;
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

    const bool multipart = m.Attachments.Count() > 0;
    if (multipart) {
        AddMultipartContentLine();
    } else {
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
        if (TextInBase64()) FinalHeader.Add("Content-Transfer-Encoding: base64");
    }

    BodyStream.Clear();
    if (multipart)
        WriteMultipartBody();
    else if (TextInBase64())
        WriteBodyBase64();
    else
        WriteBodyLines();
}

bool TNMSMTP::TextInBase64() const {
    if (TextBase64) return true;
    // A line past the limit would be refused or broken on the way, inside a JIS pair too.
    return std::any_of(PostMessage.Body.begin(), PostMessage.Body.end(),
                       [](const std::string& Line) {
                           const bool dot = !Line.empty() && Line.front() == '.';
                           return Line.size() + (dot ? 1 : 0) > MaxLineOctets;
                       });
}

void TNMSMTP::WriteBodyBase64() {
    // The text with its CR LF line ends, in lines of 76 characters (57 bytes each); a base64
    // line never begins with ".".
    constexpr std::size_t chunk = 57;
    std::string text, pending, out;
    for (const std::string& line : PostMessage.Body) {
        pending += line;
        pending += "\r\n";
        if (pending.size() < 64 * 1024) continue;
        const std::size_t whole = pending.size() / chunk * chunk;
        for (std::size_t i = 0; i < whole; i += chunk) {
            AppendBase64(std::string_view(pending).substr(i, chunk), out);
            out += "\r\n";
        }
        pending.erase(0, whole);
        WriteText(BodyStream, out);
        out.clear();
    }
    for (std::size_t i = 0; i < pending.size(); i += chunk) {
        AppendBase64(std::string_view(pending).substr(i, chunk), out);
        out += "\r\n";
    }
    WriteText(BodyStream, out);
}

void TNMSMTP::WriteBodyLines() {
    std::int64_t total = 0;
    for (const std::string& line : PostMessage.Body)
        total += static_cast<std::int64_t>(line.size()) + 3;
    BodyStream.Reserve(BodyStream.Size() + total);
    for (const std::string& line : PostMessage.Body) {
        WriteDotStuffed(BodyStream, line);
        WriteText(BodyStream, "\r\n");
    }
}

void TNMSMTP::AddMultipartContentLine() {
    // The usual boundary is the first one drawn; while a text line would read as it (and so
    // end the text part early), the next letters are drawn.
    const auto inText = [this] {
        const std::string line = "--" + Boundary;
        return std::any_of(PostMessage.Body.begin(), PostMessage.Body.end(),
                           [&line](const std::string& Text) { return Text.starts_with(line); });
    };
    do {
        std::string letters;
        for (int i = 0; i < 6; ++i)
            letters += static_cast<char>('a' + Random(25));
        Boundary = "====================54535" + letters + "====";
    } while (inText());
    FinalHeader.Add("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"");
}

void TNMSMTP::WriteMultipartBody() {
    const bool base64 = TextInBase64();
    WriteText(BodyStream, "--" + Boundary + "\r\nContent-Type: text/plain; charset=" + Charset +
                              (base64 ? "\r\nContent-Transfer-Encoding: base64" : "") + "\r\n\r\n");
    if (base64)
        WriteBodyBase64();
    else
        WriteBodyLines();
    for (int i = 1; i <= PostMessage.Attachments.Count(); ++i)
        SendAttachments(i);
    WriteText(BodyStream, "--" + Boundary + "--\r\n");
}

void TNMSMTP::SendAttachments(int Index) {
    const std::string path = PostMessage.Attachments[Index - 1];
    const std::string name = FileNameOf(path);

    std::string head = "--" + Boundary + "\r\n";
    if (IsPlainName(name)) {
        head += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
        head += "Content-Transfer-Encoding: base64\r\n";
        head += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    } else {
        // Raw 8-bit bytes are not allowed in a header. RFC 2231 carries any name intact; the
        // encoded words are what Outlook and many Japanese readers show.
        const std::string value = ExtendedValue(name);
        head += "Content-Type: application/octet-stream;" + EncodedNameParameter(name) + "\r\n";
        head += "Content-Transfer-Encoding: base64\r\n";
        head += "Content-Disposition: attachment; filename*=" + value + "\r\n";
    }
    head += "\r\n";
    WriteText(BodyStream, head);

    TNMUUProcessor encoder(this);
    encoder.Method = EncodeType;
    TMemoryStream encoded;
    TS_BufferStream buffered(encoded);

    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(path, fmOpenRead);
    } catch (const EFOpenError&) {
        if (OnAttachmentNotFound) OnAttachmentNotFound(path);
        throw;
    }
    // A source without a size (pipe, FIFO, device, /proc) is read whole first, within the
    // limit, and encoded from memory; one with a size is encoded as measured at open.
    const std::uint64_t limit = MaxAttachmentSize > 0 ? MaxAttachmentSize : std::uint64_t{1} << 62;
    TMemoryStream whole;
    TStream* source = file.get();
    if (file->Sequential()) {
        const std::string bytes = ReadSource(*file, limit);
        whole.Reserve(static_cast<std::int64_t>(bytes.size()));
        for (std::size_t at = 0; at < bytes.size(); at += std::size_t{1} << 30)
            whole.WriteBuffer(bytes.data() + at, static_cast<std::int32_t>(std::min(
                                                     bytes.size() - at, std::size_t{1} << 30)));
        source = &whole;
    } else {
        CheckSourceSize(*file, limit);
    }
    // Room for the whole part up front: base64 turns every 45 bytes into a line of 62 (uuCode
    // 63). The message grows by it, so the encoded text can be handed over page by page.
    const std::int64_t sourceSize = source->GetSize();
    const std::int64_t estimate = (sourceSize / 45 + 2) * 64;
    BodyStream.Reserve(BodyStream.Size() + estimate + 4096);
    encoded.ReserveToAppendTo(estimate, BodyStream);

    encoder.SourceStream = source;
    encoder.TargetStream = &buffered;
    if (OnEncodeStart) OnEncodeStart(path);
    encoder.Encode();
    if (OnEncodeEnd) OnEncodeEnd(path);
    // A file that shrank while it was read would go out short.
    if (source == file.get()) CheckSourceComplete(*file, file->GetPosition());
    file.reset();
    whole.Clear();

    // The rewind writes out what the buffered stream still holds, so the memory stream
    // behind it has every encoded byte from here on.
    buffered.SetPosition(0);
    const std::int64_t size = buffered.GetSize();
    if (size != encoded.Size()) throw EStreamError("Stream read error");

    // Base64 never starts a line with "."; then the text goes over as it is, page by page.
    if (EncodeType == uuMime) {
        BodyStream.Append(encoded);
        return;
    }
    // An encoded line that begins with "." (uuCode can make one) gets the doubled dot of a
    // body line.
    WriteDotStuffed(BodyStream, std::string_view(encoded.Memory(), static_cast<std::size_t>(size)));
}

} // namespace quillo

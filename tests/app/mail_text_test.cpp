// What readers make of the mail: the charset setting, names in headers, attachment names, long
// lines, the boundary, Message-ID, the body's sources. Each mail is taken from the dry run and
// read back with Python's email package (policy.default); two go through a real server.
#include "Program.h"
#include "support/Child.h"
#include "support/ReadMail.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace quillo {
namespace {

using namespace quillo::test;

RunOptions Dry() {
    RunOptions o;
    o.Env.push_back("QUILLO_DRY_RUN=1");
    return o;
}

// The DATA bytes of a dry run's output as the server stores them (dot-stuffing undone).
std::string MessageOf(const std::string& DryOutput) {
    const std::size_t start = DryOutput.find("\r\n\r\n");
    if (start == std::string::npos) return {};
    std::string message;
    std::size_t pos = start + 4;
    while (pos < DryOutput.size()) {
        std::size_t end = DryOutput.find("\r\n", pos);
        end = end == std::string::npos ? DryOutput.size() : end + 2;
        if (DryOutput.compare(pos, 2, "..") == 0) ++pos;
        message.append(DryOutput, pos, end - pos);
        pos = end;
    }
    return message;
}

// What the reader of sent mail prints for the message's names and texts (read_mail.py
// --names).
std::string Read(const TempDir& Home, const std::string& Message) {
    return ReadMail({"--names", Home.Write("read.eml", Message)});
}

// Python's repr of a text without quotes or backslashes in it.
std::string Repr(const std::string& Text) {
    std::string out = "'";
    for (char c : Text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "'";
}

std::string Expected(const std::string& Subject, const std::string& From, const std::string& To,
                     const std::string& TextLine) {
    return "subject " + Repr(Subject) + "\nfrom " + Repr(From) + "\nto " + Repr(To) +
           " hanako@example.com\n" + TextLine + "defects 0\n";
}

std::string Setting(const std::string& Charset) {
    return Charset.empty() ? std::string() : "charset=" + Charset + "\r\n";
}

// Every line of the message within the 998 octets RFC 5322 allows.
::testing::AssertionResult LinesFit(const std::string& Message) {
    std::size_t start = 0;
    while (start < Message.size()) {
        std::size_t end = Message.find("\r\n", start);
        if (end == std::string::npos) end = Message.size();
        if (end - start > 998)
            return ::testing::AssertionFailure() << "line of " << end - start << " octets";
        start = end + 2;
    }
    return ::testing::AssertionSuccess();
}

// A table of texts against the charset setting: what auto chooses, and that a reader gets the
// texts back (for ISO-2022-JP, after its substitutions).
TEST(MailText, CharsetSettingTable) {
    struct Texts {
        std::string Subject, Sender, Recipient, Body;
    };
    struct Row {
        const char* Name;
        Texts Utf8;         // as written
        bool AutoUtf8;      // auto chooses UTF-8
        bool ReadableAsJis; // Python can read the ISO-2022-JP form
        Texts Jis;          // what the ISO-2022-JP form reads as
    };
    const Row rows[] = {
        {"ASCII",
         {"Hello there", "Taro Yamada", "Hanako", "Plain text\nsecond line"},
         false,
         true,
         {"Hello there", "Taro Yamada", "Hanako", "Plain text\nsecond line"}},
        {"JIS X 0208",
         {"会議のお知らせ", "山田 太郎", "花子", "こんにちは。\n日本語の本文～"},
         false,
         true,
         // JIS 21 41 reads as WAVE DASH.
         {"会議のお知らせ", "山田 太郎", "花子", "こんにちは。\n日本語の本文〜"}},
        {"halfwidth katakana",
         {"ｶﾞｲﾄﾞ", "ﾀﾛｳ", "ﾊﾅｺ", "ﾊﾟｿｺﾝ ｶﾞ"},
         false,
         true,
         {"ガイド", "タロウ", "ハナコ", "パソコン ガ"}},
        {"row 13 and IBM", {"①の件 髙橋", "髙橋 ①", "﨑田", "Ⅰ章 ㈱ №1 ℡"}, true, false, {}},
        {"emoji",
         {"OK 😀", "Taro 😀", "Hanako 😀", "smile 😀"},
         true,
         true,
         {"OK 〓", "Taro 〓", "Hanako 〓", "smile 〓"}},
    };
    for (const Row& r : rows) {
        for (const std::string charset : {"", "iso-2022-jp", "utf-8", "auto"}) {
            SCOPED_TRACE(std::string(r.Name) + " / charset=" + charset);
            TempDir home;
            Settings s;
            s.Name = r.Utf8.Sender;
            s.Extra = Setting(charset);
            WriteSettings(home, s);
            const ProgramResult p =
                RunQuillo({r.Utf8.Recipient + " <hanako@example.com>", r.Utf8.Subject, r.Utf8.Body},
                          home, Dry());
            ASSERT_EQ(p.Status, 0) << p.Stderr;
            const std::string message = MessageOf(p.Stdout);
            const bool utf8 =
                charset == "utf-8" || ((charset == "auto" || charset.empty()) && r.AutoUtf8);
            EXPECT_NE(message.find(utf8 ? "Content-Type: text/plain; charset=UTF-8\r\n"
                                          "Content-Transfer-Encoding: base64\r\n"
                                        : "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n"),
                      std::string::npos)
                << message;
            if (!utf8 && !r.ReadableAsJis) continue;
            const Texts& t = utf8 ? r.Utf8 : r.Jis;
            // 7-bit text keeps the empty line the client puts after the header.
            const std::string text =
                utf8 ? "text utf-8 base64 " + Repr(t.Body + "\n") + "\n"
                     : "text iso-2022-jp None " + Repr("\n" + t.Body + "\n") + "\n";
            EXPECT_EQ(Read(home, message), Expected(t.Subject, t.Sender, t.Recipient, text))
                << message;
        }
    }
}

// Attachment names in both forms, the text part's own label, and a long recipient name.
TEST(MailText, NamesInHeadersAndParts) {
    const std::string longName = "山田花子山田花子山田花子山田花子山田花子山田花子山田花子山田花子";
    for (const std::string charset : {"", "utf-8"}) {
        SCOPED_TRACE("charset=" + charset);
        TempDir home;
        Settings s;
        s.Name = "Taro";
        s.Extra = Setting(charset);
        WriteSettings(home, s);
        home.Write("報告 2026年度.txt", "report\n");
        const ProgramResult p = RunQuillo(
            {longName + " <hanako@example.com>", "資料", "添付します", "報告 2026年度.txt"}, home,
            Dry());
        ASSERT_EQ(p.Status, 0) << p.Stderr;
        const std::string message = MessageOf(p.Stdout);
        EXPECT_NE(message.find("filename*="), std::string::npos);
        EXPECT_NE(message.find(" name=\"=?UTF-8?B?"), std::string::npos);
        // The line end before a boundary belongs to the boundary; base64 text keeps its own.
        const std::string text = charset.empty() ? "text iso-2022-jp None '添付します'\n"
                                                 : "text utf-8 base64 '添付します\\n'\n";
        // Python's address parser puts a blank between adjacent encoded words of a display
        // name (RFC 2047 says to ignore the white space between them), so blanks are dropped
        // before comparing.
        std::string read = Read(home, message);
        const std::size_t name = read.find("\nto '") + 5, nameEnd = read.find('\'', name + 1);
        read = read.substr(0, name) +
               std::regex_replace(read.substr(name, nameEnd - name), std::regex(" "), "") +
               read.substr(nameEnd);
        EXPECT_EQ(read, Expected("資料", "Taro", longName,
                                 text + "attachment '報告 2026年度.txt' '報告 2026年度.txt'\n"))
            << message;
        // The To line is folded within 76 characters a line.
        const std::size_t to = message.find("\r\nTo: ");
        const std::size_t end = message.find("\r\nSubject:");
        for (std::size_t a = to + 2, b; a < end; a = b + 2) {
            b = message.find("\r\n", a);
            EXPECT_LE(b - a, 76u) << message.substr(a, b - a);
        }
    }
    // A plain name with a comma becomes a quoted string, so the To line holds one address.
    TempDir home;
    WriteSettings(home, Settings{});
    const ProgramResult p =
        RunQuillo({"Yamada, Hanako <hanako@example.com>", "s", "b"}, home, Dry());
    ASSERT_EQ(p.Status, 0) << p.Stderr;
    EXPECT_NE(p.Stdout.find("\r\nTo: \"Yamada, Hanako\" <hanako@example.com>\r\n"),
              std::string::npos);
    EXPECT_NE(Read(home, MessageOf(p.Stdout)).find("to 'Yamada, Hanako' hanako@example.com"),
              std::string::npos);
}

// No line over 998 octets: a long text line sends the text in base64 (same charset), a long
// plain subject is folded at blanks. Shorter lines stay as they were.
TEST(MailText, LongLinesNeverReachTheWire) {
    std::string kana;
    for (int i = 0; i < 600; ++i)
        kana += "あ";
    std::string subject;
    for (int i = 0; subject.size() < 1200; ++i)
        subject += "word" + std::to_string(i) + " ";
    subject += "end";
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "with an attachment" : "single part");
        TempDir home;
        WriteSettings(home, Settings{});
        home.Write("a.txt", "x");
        std::vector<std::string> args{"hanako@example.com", subject, kana};
        if (attached) args.push_back("a.txt");
        const ProgramResult p = RunQuillo(args, home, Dry());
        ASSERT_EQ(p.Status, 0) << p.Stderr;
        const std::string message = MessageOf(p.Stdout);
        EXPECT_TRUE(LinesFit(message));
        const std::string read = Read(home, message);
        EXPECT_NE(read.find("subject " + Repr(subject) + "\n"), std::string::npos) << read;
        EXPECT_NE(read.find("text iso-2022-jp base64 " + Repr(kana + "\n") + "\n"),
                  std::string::npos)
            << read;
        EXPECT_NE(read.find("defects 0"), std::string::npos) << read;
    }
}

// A text line that reads as the boundary makes the next boundary be drawn.
TEST(MailText, BoundaryNeverOccursInTheText) {
    TempDir home;
    WriteSettings(home, Settings{});
    home.Write("a.txt", "attached\n");
    const std::string body = "before\n--====================54535aavfgq====\nafter";
    const ProgramResult p = RunQuillo({"hanako@example.com", "s", body, "a.txt"}, home, Dry());
    ASSERT_EQ(p.Status, 0) << p.Stderr;
    const std::string message = MessageOf(p.Stdout);
    EXPECT_NE(message.find("boundary=\"====================54535hejkcl====\""), std::string::npos)
        << message;
    const std::string read = Read(home, message);
    EXPECT_NE(read.find("text iso-2022-jp None " + Repr(body) + "\n"), std::string::npos) << read;
    EXPECT_NE(read.find("attachment 'a.txt' 'a.txt'"), std::string::npos) << read;
}

TEST(MailText, MessageIdOnEveryMail) {
    TempDir home;
    WriteSettings(home, Settings{});
    std::vector<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        const ProgramResult p = RunQuillo({"hanako@example.com", "s", "b"}, home, Dry());
        ASSERT_EQ(p.Status, 0) << p.Stderr;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            p.Stdout, m,
            std::regex("\r\nDate: [^\r]*\r\nMessage-ID: (<[0-9]{14}\\.[0-9]+\\.[0-9a-f]{16}"
                       "@example\\.com>)\r\nMime-Version: 1\\.0\r\n")))
            << p.Stdout;
        ids.push_back(m[1]);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// The body from a file, an argument or standard input: a byte-order mark is dropped, "-f=-"
// reads a pipe (an empty one is an empty body), "-f=./-" a file named "-".
TEST(MailText, BodySources) {
    struct Case {
        const char* Name;
        std::string Argument;
        bool Pipe;
        std::string Stdin;
        std::string Body; // the DATA bytes after the header
    } cases[] = {
        {"BOM in a file", "-f=bom.txt", false, "", "\x1B$BK\\J8\x1B(B\r\n"},
        {"BOM in the argument", "\xEF\xBB\xBF本文", false, "", "\x1B$BK\\J8\x1B(B\r\n"},
        {"pipe", "-f=-", true, "\xEF\xBB\xBFline 1\n.line 2", "line 1\r\n..line 2\r\n"},
        {"empty pipe", "-f=-", true, "", ""},
        {"file named -", "-f=./-", false, "", "dash\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir home;
        WriteSettings(home, Settings{});
        home.Write("bom.txt", "\xEF\xBB\xBF本文\n");
        home.Write("-", "dash\n");
        RunOptions o = Dry();
        o.Pipe = c.Pipe;
        o.Stdin = c.Stdin;
        const ProgramResult p = RunQuillo({"hanako@example.com", "s", c.Argument}, home, o);
        ASSERT_EQ(p.Status, 0) << p.Stderr;
        const std::size_t header = p.Stdout.find("\r\n\r\n\r\n", p.Stdout.find("\r\n\r\n") + 4);
        ASSERT_NE(header, std::string::npos) << p.Stdout;
        EXPECT_EQ(p.Stdout.substr(header + 6), c.Body);
    }
}

TEST(MailText, UnknownCharsetStopsBeforeConnecting) {
    TempDir home;
    Settings s;
    s.Extra = "charset=latin-1\r\n";
    WriteSettings(home, s);
    // No server listens on the port: the run must stop before it tries one.
    const ProgramResult p = RunQuillo({"hanako@example.com", "s", "b"}, home);
    EXPECT_EQ(p.Status, 78);
    EXPECT_NE(p.Stderr.find("charset"), std::string::npos) << p.Stderr;
    EXPECT_NE(p.Stderr.find("latin-1"), std::string::npos) << p.Stderr;
}

// Through a real server (aiosmtpd): a UTF-8 mail and an auto mail, each with an attachment.
TEST(MailText, RealServerRoundTrip) {
    TempDir home;
    const std::string store = home / "store";
    std::filesystem::create_directories(store);
    Child sink({"/usr/bin/python3", SMTP_SINK_PY, store});
    const std::string ready = sink.ReadLine(std::chrono::seconds(15));
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "aiosmtpd did not start";
    home.Write("報告.txt", "report\n");

    struct Case {
        const char* Charset;
        std::string Subject, Body;
        std::string Text;
    } cases[] = {
        {"utf-8", "会議 ｶﾞ", "本文 ｶﾞ", "text utf-8 base64 '本文 ｶﾞ\\n'\n"},
        {"auto", "①の件", "髙橋さんへ 😀", "text utf-8 base64 '髙橋さんへ 😀\\n'\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Charset);
        Settings s;
        s.Port = std::stoi(ready.substr(6));
        s.Name = "山田 太郎";
        s.Extra = Setting(c.Charset);
        WriteSettings(home, s);
        const ProgramResult p =
            RunQuillo({"花子 <hanako@example.com>", c.Subject, c.Body, "報告.txt"}, home);
        ASSERT_EQ(p.Status, 0) << p.Stderr;
        const std::string stored = home.Read("store/" + std::to_string(++n) + ".eml");
        EXPECT_EQ(Read(home, stored), Expected(c.Subject, "山田 太郎", "花子",
                                               c.Text + "attachment '報告.txt' '報告.txt'\n"))
            << stored;
    }
    sink.CloseInput();
    EXPECT_TRUE(sink.WaitExit(std::chrono::seconds(15)));
}

// A body in the encodings Japanese files come in, under the UTF-8 locale, with no setting:
// each is found from its bytes and read back as written; what fits JIS X 0208 keeps the
// designed ISO-2022-JP, vendor codes go as UTF-8; undecodable text is refused, never sent
// as GETA MARK.
TEST(MailText, BodyInItsOwnEncoding) {
    const std::string sjis = "\x89\xEF\x8B\x63\x82\xCC\x82\xA8\x92\x6D\x82\xE7\x82\xB9\n\xB6\xC5\n";
    const std::string euc =
        "\xB2\xF1\xB5\xC4\xA4\xCE\xA4\xAA\xC3\xCE\xA4\xE9\xA4\xBB\n\x8E\xB6\x8E\xC5\n";
    const std::string jis = "\x1B$B2q5D$N$*CN$i$;\x1B(B\n";
    const std::string vendor = "\x87\x40\xFB\xFC\n"; // "①髙" in CP932
    const std::string jisText = "text iso-2022-jp None '\\n会議のお知らせ\\nカナ\\n'\n";
    struct Row {
        const char* Name;
        std::string Body; // the file's bytes
        std::string Argument = "-f=body.txt";
        std::string Extra = "";
        int Status = 0;
        std::string Text = ""; // the text line read_message.py prints
        std::string Stderr = "";
    } rows[] = {
        {"UTF-8", "会議のお知らせ\nｶﾅ\n", "-f=body.txt", "", 0, jisText},
        {"Shift_JIS", sjis, "-f=body.txt", "", 0, jisText},
        {"Shift_JIS on standard input", sjis, "-f=-", "", 0, jisText},
        {"EUC-JP", euc, "-f=body.txt", "", 0, jisText},
        {"ISO-2022-JP", jis, "-f=body.txt", "", 0,
         "text iso-2022-jp None '\\n会議のお知らせ\\n'\n"},
        {"CP932 vendor codes", vendor, "-f=body.txt", "", 0, "text utf-8 base64 '①髙\\n'\n"},
        {"forced input_charset", sjis, "-f=body.txt", "input_charset=Shift_JIS\r\n", 0, jisText},
        {"forced, but not that", sjis, "-f=body.txt", "input_charset=euc-jp\r\n", 65, "",
         "quillo: the body file body.txt is not text in euc-jp (input_charset in {ini}): byte "
         "0x89 at offset 0 cannot be read; nothing was sent\n"},
        {"text in none", "ok\n\x80\xFF", "-f=body.txt", "", 65, "",
         "quillo: the body file body.txt is not text in UTF-8, Shift_JIS, EUC-JP or ISO-2022-JP: "
         "byte 0x80 at offset 3 cannot be read; nothing was sent\n"},
        {"unknown input_charset", sjis, "-f=body.txt", "input_charset=klingon\r\n", 78, "",
         "quillo: the input_charset setting \"klingon\" in {ini} is not auto, utf-8, shift_jis, "
         "euc-jp or iso-2022-jp\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        TempDir home;
        Settings s;
        s.Name = "Taro";
        s.Extra = r.Extra;
        WriteSettings(home, s);
        home.Write("body.txt", r.Body);
        RunOptions o = Dry();
        o.Pipe = r.Argument == "-f=-";
        o.Stdin = r.Body;
        const ProgramResult p =
            RunQuillo({"Hanako <hanako@example.com>", "Hi", r.Argument}, home, o);
        ASSERT_EQ(p.Status, r.Status) << p.Stderr;
        if (r.Status != 0) {
            std::string expected = r.Stderr;
            if (const auto at = expected.find("{ini}"); at != std::string::npos)
                expected.replace(at, 5, home / "quillo.ini");
            EXPECT_EQ(p.Stderr, expected);
            EXPECT_EQ(p.Stdout, "");
            continue;
        }
        EXPECT_EQ(p.Stderr, "");
        EXPECT_EQ(Read(home, MessageOf(p.Stdout)), Expected("Hi", "Taro", "Hanako", r.Text));
    }
}

// An attachment named in Shift_JIS (unpacked from a Windows archive) goes under its name.
TEST(MailText, AttachmentNamedInShiftJis) {
    TempDir home;
    WriteSettings(home, Settings{});
    const std::string name = "\x95\xF1\x8D\x90.txt"; // "報告.txt"
    home.Write(name, "report\n");
    const ProgramResult p =
        RunQuillo({"Hanako <hanako@example.com>", "Hi", "see attached", name}, home, Dry());
    ASSERT_EQ(p.Status, 0) << p.Stderr;
    const std::string read = Read(home, MessageOf(p.Stdout));
    EXPECT_NE(read.find("attachment '報告.txt' '報告.txt'\n"), std::string::npos) << read;
}

// The everyday Japanese mail through a real server: a body file and a binary attachment with
// Japanese names, in the default charset. Another build under another code page (quillo.exe
// in CP932) is given the same texts in its code page; the reader sees the same mail.
TEST(MailText, JapaneseMailWithAttachmentThroughARealServer) {
    TempDir home;
    const std::string store = home / "store";
    std::filesystem::create_directories(store);
    Child sink({"/usr/bin/python3", SMTP_SINK_PY, store});
    const std::string ready = sink.ReadLine(std::chrono::seconds(15));
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "aiosmtpd did not start";
    Settings s;
    s.Port = std::stoi(ready.substr(6));
    s.Name = "山田 太郎";
    WriteSettings(home, s);
    home.Write("本文.txt", ProgramText("お世話になります。\r\n資料を添付します。\r\n"));
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i)
        pdf += static_cast<char>((i * 7919) >> 3);
    const std::string attachment = home.Write("添付.pdf", pdf);

    const ProgramResult p =
        RunQuillo({"花子 <hanako@example.com>", "会議の資料", "-f=本文.txt", "添付.pdf"}, home);
    ASSERT_EQ(p.Status, 0) << p.Stderr;
    const std::string stored = home / "store/1.eml";
    // The line end before the boundary belongs to the boundary.
    EXPECT_EQ(Read(home, home.Read("store/1.eml")),
              Expected("会議の資料", "山田 太郎", "花子",
                       "text iso-2022-jp None 'お世話になります。\\n資料を添付します。'\n"
                       "attachment '添付.pdf' '添付.pdf'\n"));
    // The attachment arrives byte for byte.
    const std::string read = ReadMail({stored, attachment});
    const std::size_t file = read.find("\nfile ");
    ASSERT_NE(file, std::string::npos) << read;
    EXPECT_NE(read.find("attachment application/octet-stream 添付.pdf " + read.substr(file + 6)),
              std::string::npos)
        << read;
    sink.CloseInput();
    EXPECT_TRUE(sink.WaitExit(std::chrono::seconds(15)));
}

} // namespace
} // namespace quillo

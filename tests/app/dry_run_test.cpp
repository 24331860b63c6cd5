// The dry run prints the mail as it would be sent; golden files pin the default output byte
// for byte. QUILLO_UPDATE_GOLDEN=1 rewrites the golden files from the current program.
#include "Program.h"
#include "support/FakeSmtpServer.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>

namespace quillo {
namespace {

using namespace quillo::test;

const std::string kGolden = GOLDEN_DIR;

RunOptions Dry(std::vector<std::string> Env = {}) {
    RunOptions o;
    o.Env = std::move(Env);
    o.Env.push_back("QUILLO_DRY_RUN=1");
    return o;
}

std::string ReadGolden(const std::string& Name) {
    std::ifstream in(kGolden + "/" + Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines that change with every run keep their name; their value is checked for its form
// and replaced by "*".
std::string Masked(std::string Out) {
    const std::pair<const char*, std::regex> varying[] = {
        {"Date",
         std::regex(R"([A-Z][a-z]{2}, \d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})")},
        {"Message-ID", std::regex(R"(<[0-9]{14}\.[0-9]+\.[0-9a-f]{16}@[^<>@\s]+>)")},
    };
    const std::size_t headerEnd = Out.find("\r\n\r\n", Out.find("\r\n\r\n") + 4);
    for (const auto& [name, form] : varying) {
        const std::string key = std::string("\r\n") + name + ": ";
        const std::size_t at = Out.find(key);
        if (at == std::string::npos || at > headerEnd) continue;
        const std::size_t start = at + key.size();
        const std::size_t end = Out.find("\r\n", start);
        const std::string value = Out.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(value, form)) << name << ": " << value;
        Out = Out.substr(0, start) + "*" + Out.substr(end);
    }
    return Out;
}

struct GoldenCase {
    const char* Name; // golden file name
    std::vector<std::string> Args;
    std::string SenderName = "Taro Yamada";
    std::string Bcc = "keep@example.com";
};

// What today's default sends for the usual kinds of mail. Another build under another code
// page (quillo.exe in CP932) is given the same text in its code page and must send the same
// bytes; only the characters outside the code page cannot be given to it.
TEST(DryRun, DefaultOutputMatchesGoldenFiles) {
    const std::string kanaBody = "\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBD\xB1 half-width\n";
    const GoldenCase cases[] = {
        {"ascii.eml", {"to@example.com", "Hello", "A plain body"}},
        {"japanese.eml", {"to@example.com", "会議のお知らせ", "-f=body-ja.txt"}, "山田 太郎"},
        {"long-subject.eml",
         {"to@example.com",
          "これは長い日本語の件名です。二つ以上のエンコードワードに分割されることを確認するためのテ"
          "スト用の文字列です",
          "本文"},
         "山田 太郎"},
        {"outside-jis.eml", {"to@example.com", "①の件 髙橋 😀", "-f=body-outside.txt"}, "髙橋 ①"},
        {"attachment.eml", {"to@example.com", "資料", "添付します", "data.bin"}, "山田 太郎"},
        {"attachment-name.eml", {"to@example.com", "Report", "see attached", "in/報告 2026.txt"}},
        {"recipient-name.eml", {"花子 <hanako@example.com>", "Hi", "body"}, "Yamada, Taro", ""},
        {"dots.eml", {"To Person <to@example.com>", "Dots", ".\n..x\r\n.y\rlast"}, ""},
    };
    const bool update = std::getenv("QUILLO_UPDATE_GOLDEN") != nullptr;
    const bool otherCodePage = ProgramText("髙") != "髙";
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (otherCodePage && std::string(c.Name) == "outside-jis.eml") continue;
        TempDir home;
        Settings s;
        s.Name = c.SenderName;
        s.Bcc = c.Bcc;
        // Characters outside JIS X 0208 go as UTF-8 by default; written out, the designed
        // ISO-2022-JP bytes stay.
        if (std::string_view(c.Name) == "outside-jis.eml") s.Extra = "charset=iso-2022-jp\r\n";
        WriteSettings(home, s);
        home.Write("body-ja.txt",
                   ProgramText("こんにちは。\r\n.点で始まる行\n\n" + kanaBody + "最後の行"));
        home.Write("body-outside.txt", "①②Ⅰ㈱№℡ 髙﨑 😀 〜～ ¥\n");
        std::string bytes;
        for (int i = 0; i < 256; ++i)
            bytes += static_cast<char>(i);
        home.Write("data.bin", bytes + bytes);
        home.Write("in/報告 2026.txt", "report\n");

        const ProgramResult r = RunQuillo(c.Args, home, Dry());
        EXPECT_EQ(r.Status, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr, "");
        EXPECT_FALSE(home.Exists("quillo.log"));
        const std::string got = Masked(r.Stdout);
        if (update) std::ofstream(kGolden + "/" + c.Name, std::ios::binary) << got;
        EXPECT_EQ(got, ReadGolden(c.Name));
    }
}

// The dry run prints the envelope and the DATA bytes a real run sends, for a mail many times
// larger than the buffers it passes through.
TEST(DryRun, PrintsWhatASendRunSends) {
    TempDir home;
    std::string body;
    for (int i = 0; body.size() < (std::size_t{1} << 20); ++i)
        body += "本文です。" + std::to_string(i) + "\n.dot\n";
    home.Write("body.txt", body);
    std::string bytes((std::size_t{3} << 20) + 14, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    home.Write("a.bin", bytes);
    const std::vector<std::string> args{"to@example.com", "件名", "-f=body.txt", "a.bin"};

    FakeSmtpServer server(Scenario(R"(
        S: 220 fake
        C: HELO client.example
        S: 250 hi
        C: RSET
        S: 250 ok
        C: *
        S: 250 ok
        C: *
        S: 250 ok
        C: *
        S: 250 ok
        C: DATA
        S: 354 go
        D: *
        S: 250 queued
        C: QUIT
        S: 221 bye
        X
    )"));
    Settings s;
    s.Port = server.Port();
    WriteSettings(home, s);
    const ProgramResult sent = RunQuillo(args, home);
    ASSERT_EQ(sent.Status, 0) << sent.Stderr;
    const std::vector<std::string> lines = server.Lines();
    ASSERT_EQ(lines.size(), 8u) << server.Problems();

    const ProgramResult dry = RunQuillo(args, home, Dry());
    ASSERT_EQ(dry.Status, 0) << dry.Stderr;
    const std::string data = lines[6];
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(Masked(dry.Stdout),
              Masked(lines[2] + lines[3] + lines[4] + "\r\n" + data.substr(0, data.size() - 3)));
}

// Failures met before anything would be sent keep their statuses, and go to stderr only.
TEST(DryRun, FailuresGoToStderrOnly) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Address;
        int Status;
        const char* Stderr;
    } cases[] = {
        {"missing attachment",
         {"to@example.com", "s", "b", "missing.bin"},
         "taro@example.com",
         66,
         "添付ﾌｧｲﾙが見つからない"},
        {"missing body file",
         {"to@example.com", "s", "-f=missing.txt"},
         "taro@example.com",
         66,
         "missing.txt"},
        {"no sender address", {"to@example.com", "s", "b"}, "", 78, "送信失敗"},
        {"line break in recipient",
         {"to@example.com\r\nRCPT TO:<x@y>", "s", "b"},
         "taro@example.com",
         65,
         "送信失敗"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir home;
        Settings s;
        s.Address = c.Address;
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo(c.Args, home, Dry());
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Stdout, "");
        EXPECT_NE(r.Stderr.find(c.Stderr), std::string::npos) << r.Stderr;
        EXPECT_FALSE(home.Exists("quillo.log"));
    }
}

// A body file in the locale's encoding is sent from the file a stretch at a time; forced
// through input_charset, the same text is read whole first. Both give the same bytes, in
// every form the text can take: ISO-2022-JP lines, base64 for a line too long to go as it is
// and for UTF-8, and a multipart mail whose text holds a line like its boundary.
TEST(DryRun, BodyFileSentAsItIsReadGivesTheBytesOfTheWholeText) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{3} << 20); ++i)
        text += (i % 11 == 0 ? "." : "") + std::to_string(i) + " 日本語の行と ASCII" +
                (i % 5 == 0   ? "\r"
                 : i % 7 == 0 ? "\r\n"
                              : "\n");
    const std::string longLine(1200, 'x');
    struct Case {
        const char* Name;
        std::string Keys;
        std::string Text;
        bool Attach;
    } cases[] = {
        {"iso-2022-jp", "charset=iso-2022-jp\r\n", text + "last", false},
        {"long line in base64", "charset=iso-2022-jp\r\n", text + longLine + "\n", false},
        {"utf-8", "charset=utf-8\r\n", text, false},
        {"multipart", "", text, true},
    };
    // The boundary a multipart mail gets first; a text line that reads as it makes the next.
    std::string boundary;
    {
        TempDir home;
        WriteSettings(home, Settings{});
        home.Write("data.bin", "attached\n");
        const std::string out =
            RunQuillo({"to@example.com", "Large", "x", "data.bin"}, home, Dry()).Stdout;
        const std::size_t at = out.find("boundary=\"");
        ASSERT_NE(at, std::string::npos) << out;
        boundary = out.substr(at + 10, out.find('"', at + 10) - at - 10);
    }
    cases[3].Text = text + "--" + boundary + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string outputs[2];
        for (int whole = 0; whole < 2; ++whole) {
            TempDir home;
            Settings s;
            s.Extra = c.Keys + (whole ? "input_charset=utf-8\r\n" : "");
            WriteSettings(home, s);
            home.Write("body.txt", c.Text);
            home.Write("data.bin", "attached\n");
            std::vector<std::string> args = {"to@example.com", "Large", "-f=body.txt"};
            if (c.Attach) args.push_back("data.bin");
            const ProgramResult r = RunQuillo(args, home, Dry());
            EXPECT_EQ(r.Status, 0) << r.Stderr;
            outputs[whole] = Masked(r.Stdout);
        }
        EXPECT_GT(outputs[0].size(), text.size());
        EXPECT_TRUE(outputs[0] == outputs[1]) << "the streamed body differs";
        if (c.Attach) {
            EXPECT_EQ(outputs[0].find("boundary=\"" + boundary), std::string::npos);
        }
    }
}

// The subject and the sender's name are read as a body is: Shift_JIS, EUC-JP and ISO-2022-JP
// bytes under a UTF-8 locale are found out and go out as what they say; bytes that are text
// in none of them are refused (65) naming where they are, never sent as U+FFFD.
TEST(DryRun, SubjectAndNameBytesAreFoundOutOrRefused) {
    if (std::getenv("QUILLO_TEST_RUNNER"))
        GTEST_SKIP() << "Windows arguments are Unicode: raw bytes cannot be passed";
    const std::string nippo = "=?ISO-2022-JP?B?GyRCRnxKcxsoQg==?=";  // 日報
    const std::string hanako = "=?ISO-2022-JP?B?GyRCMlY7UhsoQg==?="; // 花子
    struct Case {
        const char* Name;
        std::string Subject;
        std::string SenderName;
        int Status;
        std::string Want; // a header line, or a part of stderr
    } cases[] = {
        {"Shift_JIS subject", "\x93\xfa\x95\xf1", "Taro", 0, "Subject: " + nippo},
        {"EUC-JP subject", "\xc6\xfc\xca\xf3", "Taro", 0, "Subject: " + nippo},
        {"ISO-2022-JP subject", "\x1b$BF|Js\x1b(B", "Taro", 0, "Subject: " + nippo},
        {"UTF-8 subject", "日報", "Taro", 0, "Subject: " + nippo},
        {"CP932 name from a Windows settings file", "s", "\x89\xd4\x8eq", 0,
         "From: " + hanako + " <taro@example.com>"},
        {"invalid subject", "a\xff\xfe", "Taro", 65,
         "the subject (the second argument) is not text in UTF-8, Shift_JIS, EUC-JP or "
         "ISO-2022-JP: byte 0xFF at offset 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir home;
        Settings s;
        s.Name = c.SenderName;
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", c.Subject, "b"}, home, Dry());
        EXPECT_EQ(r.Status, c.Status) << r.Stderr;
        if (c.Status == 0)
            EXPECT_NE(r.Stdout.find("\r\n" + c.Want + "\r\n"), std::string::npos) << r.Stdout;
        else
            EXPECT_NE(r.Stderr.find(c.Want), std::string::npos) << r.Stderr;
    }
}

} // namespace
} // namespace quillo

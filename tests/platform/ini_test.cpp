/*
 * Tests the profile functions against real files. GetPrivateProfileString and GetPrivateProfileInt
 * read one key of one section, and WritePrivateProfileString changes one key and keeps every other
 * line. TIniFile loads a file, reads and writes in UTF-8, and gives back its text in the encoding
 * it was read in. Table tests rewrite a single q.ini for each case in one TempDir, and writes are
 * checked byte for byte, line ends included.
 */
#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "support/Guards.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo {
namespace {

using test::TempDir;

std::string Times(std::string_view Piece, int N) {
    std::string s;
    for (int i = 0; i < N; ++i)
        s.append(Piece);
    return s;
}

struct ReadCase {
    const char* Name;
    std::string Content;
    std::string Expected;
};

TEST(IniRead, ProfileRules) {
    // A result of "<default>" means no key matched: a commented line, a key in another section and
    // a key before any section all fall back to it. An empty value is found and gives an empty
    // string.
    const ReadCase cases[] = {
        {"plain", "[Setup]\r\nhost=mail.example\r\n", "mail.example"},
        {"names ignore case, blanks trimmed", "[ setup ]\r\n  HOST =  mail.example \t\r\n",
         "mail.example"},
        {"LF line ends", "[Setup]\nhost=mail.example\n", "mail.example"},
        {"no line end at the end", "[Setup]\r\nhost=mail.example", "mail.example"},
        {"one pair of double quotes removed", "[Setup]\r\nhost=\" a b \"\r\n", " a b "},
        {"one pair of single quotes removed", "[Setup]\r\nhost='x'\r\n", "x"},
        {"only one pair", "[Setup]\r\nhost=\"\"x\"\"\r\n", "\"x\""},
        {"unmatched quote stays", "[Setup]\r\nhost=\"x\r\n", "\"x"},
        {"first of two keys", "[Setup]\r\nhost=a\r\nhost=b\r\n", "a"},
        {"value may hold =", "[Setup]\r\nhost=a=b\r\n", "a=b"},
        {"comment is no key", "[Setup]\r\n;host=c\r\n", "<default>"},
        {"other section", "[Other]\r\nhost=o\r\n[Setup]\r\nuser=u\r\n", "<default>"},
        {"key before any section", "host=x\r\n[Setup]\r\n", "<default>"},
        {"section of the key found after others", "[A]\r\nhost=a\r\n[Setup]\r\nhost=s\r\n", "s"},
        {"empty value", "[Setup]\r\nhost=\r\n", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.Write("q.ini", c.Content);
        EXPECT_EQ(GetPrivateProfileString("Setup", "host", "<default>", 256, dir / "q.ini"),
                  c.Expected)
            << c.Name;
    }
    // A file that does not exist gives the default, not an error.
    EXPECT_EQ(GetPrivateProfileString("Setup", "host", "d", 256, dir / "missing.ini"), "d");
}

TEST(IniRead, LongValueIsCutWithoutHalfCharacters) {
    TempDir dir;
    struct Case {
        const char* Codeset;
        std::string Value;
        std::string Expected;
    } cases[] = {
        {"UTF-8", std::string(300, 'h'), std::string(255, 'h')},
        // 1 + 3 * 100 bytes: the 85th character would end at byte 256.
        {"UTF-8", Times("x", 1) + Times("あ", 100), Times("x", 1) + Times("あ", 84)},
        // Shift_JIS: a double-byte character straddling byte 255 is left out whole.
        {"Shift_JIS", Times("x", 1) + Times("\x82\xA0", 150),
         Times("x", 1) + Times("\x82\xA0", 127)},
    };
    // A size of 256 leaves at most 255 bytes for the value. In UTF-8, 1 + 3 * 84 = 253 bytes fit,
    // and an 85th three-byte character would need 256. In Shift_JIS, 1 + 2 * 127 = 255 bytes fit
    // exactly, and a 128th character would need 257, so it is left out rather than split.
    for (const auto& c : cases) {
        test::UseCodePage codepage(c.Codeset);
        dir.Write("q.ini", "[Setup]\r\nhost=" + c.Value + "\r\n");
        const std::string got = GetPrivateProfileString("Setup", "host", "", 256, dir / "q.ini");
        EXPECT_EQ(got, c.Expected) << c.Codeset;
        EXPECT_LE(got.size(), 255u);
    }
}

TEST(IniRead, Integers) {
    struct Case {
        const char* Value;
        int Expected;
    } cases[] = {
        {"587", 587},  {"  42", 42}, {"2", 2}, {"-5", -5},        {"+7", 7},
        {"12abc", 12}, {"abc", 0},   {"0", 0}, {"4294967297", 1}, {"\"25\"", 25},
    };
    TempDir dir;
    // Leading blanks and a sign are accepted, trailing text is ignored, text with no digits gives
    // 0, and surrounding quotes are removed first. 4294967297 is 2^32 + 1 and comes out as 1, so
    // it wraps modulo 2^32 instead of being clamped or rejected.
    for (const auto& c : cases) {
        dir.Write("q.ini", std::string("[Setup]\r\nport=") + c.Value + "\r\n");
        EXPECT_EQ(GetPrivateProfileInt("Setup", "port", 99, dir / "q.ini"), c.Expected) << c.Value;
    }
    dir.Write("q.ini", "[Setup]\r\nport=\r\n");
    // An empty value gives the default, while "abc" gives 0.
    EXPECT_EQ(GetPrivateProfileInt("Setup", "port", 99, dir / "q.ini"), 99) << "empty value";
    EXPECT_EQ(GetPrivateProfileInt("Setup", "port", 25, dir / "none.ini"), 25) << "no file";
}

TEST(IniWrite, FirstWriteCreatesTheSevenLineFile) {
    TempDir dir;
    const std::string path = dir / "quillo.ini";
    // The file does not exist before the first call. That call creates it with the section header,
    // each later key is appended at the section's end in call order, and every line ends in CRLF.
    for (const char* key : {"host", "user", "address", "name", "bcc"})
        ASSERT_TRUE(WritePrivateProfileString("Setup", key, "", path));
    ASSERT_TRUE(WritePrivateProfileString("Setup", "errdlg", "1", path));
    ASSERT_TRUE(WritePrivateProfileString("Setup", "port", "25", path));
    EXPECT_EQ(dir.Read("quillo.ini"),
              "[Setup]\r\nhost=\r\nuser=\r\naddress=\r\nname=\r\nbcc=\r\nerrdlg=1\r\nport=25\r\n");
}

struct WriteCase {
    const char* Name;
    std::string Before;
    const char* Section;
    const char* Key;
    const char* Value;
    std::string After;
};

TEST(IniWrite, KeepsEveryOtherLine) {
    // A match on section and key ignores case and blanks, and the matched line is rewritten as
    // key=value in the caller's spelling. A new key goes after the section's last key, or straight
    // after the header when there is none. A new section follows a blank line, and the file's own
    // line end is kept. A value is cut at its first line break, so it cannot add lines.
    const WriteCase cases[] = {
        {"replace, keep comments and other sections",
         "; settings\r\n[Other]\r\nhost=o\r\n\r\n[SETUP]\r\n; the server\r\n Host = old "
         "\r\nuser=u\r\n",
         "Setup", "host", "new",
         "; settings\r\n[Other]\r\nhost=o\r\n\r\n[SETUP]\r\n; the "
         "server\r\nhost=new\r\nuser=u\r\n"},
        {"new key after the section's last key", "[Setup]\r\nhost=h\r\n\r\n[Next]\r\na=1\r\n",
         "Setup", "port", "25", "[Setup]\r\nhost=h\r\nport=25\r\n\r\n[Next]\r\na=1\r\n"},
        {"new key in a section of comments only", "[Setup]\r\n; none yet\r\n", "Setup", "port",
         "25", "[Setup]\r\nport=25\r\n; none yet\r\n"},
        {"new section at the end", "[Other]\r\na=1\r\n", "Setup", "host", "h",
         "[Other]\r\na=1\r\n\r\n[Setup]\r\nhost=h\r\n"},
        {"LF file keeps LF", "[Setup]\nhost=h\n", "Setup", "user", "u",
         "[Setup]\nhost=h\nuser=u\n"},
        {"last line without a line end", "[Setup]\r\nhost=h", "Setup", "user", "u",
         "[Setup]\r\nhost=h\r\nuser=u\r\n"},
        {"a line break cannot start a line of its own", "", "Setup", "host", "a\r\n[Evil]\r\nb",
         "[Setup]\r\nhost=a\r\n"},
        {"empty value keeps the key", "[Setup]\r\nbcc=x\r\n", "Setup", "bcc", "",
         "[Setup]\r\nbcc=\r\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // An empty Before means no file at all, so the previous case's q.ini is removed rather
        // than left in place.
        if (c.Before.empty())
            std::filesystem::remove(dir / "q.ini");
        else
            dir.Write("q.ini", c.Before);
        ASSERT_TRUE(WritePrivateProfileString(c.Section, c.Key, c.Value, dir / "q.ini")) << c.Name;
        EXPECT_EQ(dir.Read("q.ini"), c.After) << c.Name;
    }
}

TEST(IniWrite, ReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
    TempDir dir;
    dir.Write("q.ini", "[Setup]\r\nhost=h\r\n");
    ::chmod((dir / "q.ini").c_str(), 0640);
    // A different inode after the write shows that the text went to another file renamed over
    // q.ini, and the mode set above must carry over to that file.
    struct stat before {};
    ::stat((dir / "q.ini").c_str(), &before);
    ASSERT_TRUE(WritePrivateProfileString("Setup", "host", "new", dir / "q.ini"));
    struct stat after {};
    ::stat((dir / "q.ini").c_str(), &after);
#ifndef _WIN32 // no inode numbers or mode bits there
    EXPECT_NE(before.st_ino, after.st_ino) << "written through a new file and a rename";
    EXPECT_EQ(after.st_mode & 07777, 0640u) << "the file keeps its permissions";
#endif
    EXPECT_EQ(dir.Read("q.ini"), "[Setup]\r\nhost=new\r\n");
    // A single entry in the folder means no temporary file was left beside q.ini.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// Every encoding Notepad saves is read as the program's text (UTF-8 inside, as on Windows) and
// written back in the file's own encoding, every unchanged line byte for byte.
TEST(IniEncoding, WrittenBackInTheEncodingItWasReadIn) {
    // Strings passed to and got from TIniFile here are UTF-8. The cp932 callback answers CP932
    // whatever path it is given, and Load takes it as the file's code page.
    test::UseCodePage windows("UTF-8", "CP932");
    const auto cp932 = [](std::string_view) { return CodePageOf("CP932"); };
    // text builds the file in UTF-8 and sjis builds the CP932 form of the same file. Only the host
    // value varies, so one builder gives both the file before a write and the file expected after
    // it.
    const auto text = [](std::string_view Host) {
        return "; \xE8\xA8\xAD\xE5\xAE\x9A\r\n[Setup]\r\nname=\xE5\xB1\xB1\xE7\x94\xB0\r\nhost=" +
               std::string(Host) + "\r\n";
    };
    const auto sjis = [](std::string_view Host) {
        return "; \x90\xDD\x92\xE8\r\n[Setup]\r\nname=\x8E\x52\x93\x63\r\nhost=" +
               std::string(Host) + "\r\n";
    };
    struct Case {
        const char* Name;
        std::function<std::string(std::string_view Host)> File;
    } cases[] = {
        {"CP932", sjis},
        {"UTF-8 with a mark", [&](std::string_view H) { return "\xEF\xBB\xBF" + text(H); }},
        {"UTF-16 LE",
         [&](std::string_view H) { return "\xFF\xFE" + Utf8ToUtf16(text(H), TTextMark::Utf16Le); }},
        {"UTF-16 BE",
         [&](std::string_view H) { return "\xFE\xFF" + Utf8ToUtf16(text(H), TTextMark::Utf16Be); }},
    };
    // The three-byte UTF-8 character becomes two bytes, and the four-byte one becomes a surrogate
    // pair of four, low byte first.
    EXPECT_EQ(Utf8ToUtf16("\xE5\xB1\xB1\xF0\x9F\x98\x80", TTextMark::Utf16Le),
              std::string("\x71\x5C\x3D\xD8\x00\xDE", 6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        dir.Write("q.ini", c.File("h"));
        TIniFile ini;
        ASSERT_TRUE(ini.Load(dir / "q.ini", MaxIniFileSize, cp932));
        EXPECT_EQ(ini.ReadString("Setup", "name", "", 256), "\xE5\xB1\xB1\xE7\x94\xB0");
        ini.WriteString("Setup", "host", "h2");
        // Only the host line changed, so the whole text, mark and encoding included, must equal
        // the builder's output for h2.
        EXPECT_EQ(ini.Text(), c.File("h2"));
    }

    // What the file's code page lacks turns a CP932 file into marked UTF-8, nothing into "?".
    TempDir dir;
    dir.Write("q.ini", sjis("h"));
    TIniFile ini;
    ASSERT_TRUE(ini.Load(dir / "q.ini", MaxIniFileSize, cp932));
    // The new value holds a character CP932 lacks, so the whole file, comment and name included,
    // comes back as UTF-8 with a byte order mark.
    ini.WriteString("Setup", "host", "Zo\xC3\xAB");
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF" + text("Zo\xC3\xAB"));

    // A new file is CP932 while its text fits.
    TIniFile fresh;
    // Loading a path with no file succeeds with an empty file. The first write adds the section
    // and the key, and the name fits CP932, so it is stored in CP932.
    ASSERT_TRUE(fresh.Load(dir / "new.ini", MaxIniFileSize, cp932));
    fresh.WriteString("Setup", "name", "\xE5\xB1\xB1\xE7\x94\xB0");
    EXPECT_EQ(fresh.Text(), "[Setup]\r\nname=\x8E\x52\x93\x63\r\n");
}

TEST(IniWrite, MissingFolderFails) {
    TempDir dir;
    // The write reports false when the file's folder does not exist, instead of creating it.
    EXPECT_FALSE(WritePrivateProfileString("Setup", "host", "h", dir / "no/such/q.ini"));
}

} // namespace
} // namespace quillo

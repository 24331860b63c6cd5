// Names, arguments and text files outside the ANSI code page: every build sends the mail the
// Linux build sends (Date and Message-ID aside). Against quillo.exe under Wine each row runs
// the Linux build too and compares the bytes; on Linux each row checks what the mail holds.
#include "Program.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace quillo {
namespace {

using namespace quillo::test;

RunOptions Dry(RunOptions o = {}) {
    o.Env.push_back("QUILLO_DRY_RUN=1");
    return o;
}

std::string Masked(const std::string& Out) {
    static const std::regex varying(R"(\r\n(Date|Message-ID): [^\r]*)");
    return std::regex_replace(Out, varying, "\r\n$1: *");
}

std::string Utf16Le(const std::string& Utf8) {
    return "\xFF\xFE" + InCharset(Utf8, "UTF-16LE");
}

const std::string kIni = "[Setup]\r\nhost=127.0.0.1\r\nuser=client.example\r\n"
                         "address=taro@example.com\r\nname=山田太郎\r\nbcc=\r\nerrdlg=1\r\n";
// 山田太郎 in ISO-2022-JP, as the From line carries it.
const std::string kYamadaWord = "=?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?=";

struct Row {
    const char* Name;
    // Arguments for the program under test and for the Linux build (the same unless a path
    // is written the Windows way).
    std::vector<std::string> Args;
    std::vector<std::string> LinuxArgs;
    std::vector<std::pair<std::string, std::string>> Files; // name, bytes
    std::string Ini = kIni;
    std::vector<std::string> Expect; // what the mail holds
};

// Runs one row with the settings in Home and compares the program under test with the Linux
// build; Setup may change the options of both runs.
void Check(const Row& R, const std::function<void(const TempDir&, RunOptions&)>& Setup = {}) {
    SCOPED_TRACE(R.Name);
    TempDir home;
    home.Write("quillo.ini", R.Ini);
    for (const auto& [name, bytes] : R.Files)
        home.Write(name, bytes);
    RunOptions options = Dry();
    if (Setup) Setup(home, options);
    const ProgramResult got = RunQuillo(R.Args, home, options);
    EXPECT_EQ(got.Status, 0) << got.Stderr;
    for (const std::string& e : R.Expect)
        EXPECT_NE(got.Stdout.find(e), std::string::npos) << e << "\n" << got.Stdout;
    if (!OtherBuild()) return;
    options.LinuxBuild = true;
    if (!options.Program.empty()) options.Program = options.Program + ".linux";
    const ProgramResult linux =
        RunQuillo(R.LinuxArgs.empty() ? R.Args : R.LinuxArgs, home, options);
    EXPECT_EQ(linux.Status, 0) << linux.Stderr;
    EXPECT_EQ(Masked(got.Stdout), Masked(linux.Stdout));
}

TEST(Unicode, ArgumentsOutsideTheCodePageGoOutAsOnLinux) {
    const std::vector<Row> rows = {
        {"outside CP932",
         {"to@example.com", "絵文字😀 〜 ¥ é", "本文 😀〜¥é①髙\n"},
         {},
         {},
         kIni,
         // UTF-8 in base64: "絵文字😀 〜 ¥ é" and the body with its line ends.
         {"Subject: =?UTF-8?B?57W15paH5a2X8J+YgCDjgJwgwqUgw6k=?=",
          "5pys5paHIPCfmIDjgJzCpcOp4pGg6auZDQoNCg=="}},
        {"NEC and IBM kanji",
         {"to@example.com", "①の件 髙橋", "本文"},
         {},
         {},
         kIni,
         {"Subject: =?UTF-8?B?4pGg44Gu5Lu2IOmrmeapiw==?="}},
        {"within JIS",
         {"to@example.com", "会議", "本文です"},
         {},
         {},
         kIni,
         {"Subject: =?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=", "\x1B$BK\\J8$G$9\x1B(B\r\n", kYamadaWord}},
    };
    for (const Row& r : rows)
        Check(r);
}

TEST(Unicode, FileNamesOutsideTheCodePageAreFoundAndNamed) {
    TempDir where; // only for the Windows form of the absolute path below
    const std::vector<Row> rows = {
        {"accented attachment",
         {"to@example.com", "s", "b", "résumé.txt"},
         {},
         {{"résumé.txt", "cv\n"}},
         kIni,
         {"filename*=UTF-8''r%C3%A9sum%C3%A9.txt"}},
        {"emoji attachment",
         {"to@example.com", "s", "b", "報告😀.txt"},
         {},
         {{"報告😀.txt", "x\n"}},
         kIni,
         {"filename*=UTF-8''%E5%A0%B1%E5%91%8A%F0%9F%98%80.txt"}},
        {"accented body file",
         {"to@example.com", "s", "-f=naïve.txt"},
         {},
         {{"naïve.txt", "plain body\n"}},
         kIni,
         {"\r\nplain body\r\n"}},
        {"relative path",
         {"to@example.com", "s", "b", OtherBuild() ? ".\\sub\\月報.txt" : "./sub/月報.txt"},
         {"to@example.com", "s", "b", "./sub/月報.txt"},
         {{"sub/月報.txt", "m\n"}},
         kIni,
         {"filename*=UTF-8''%E6%9C%88%E5%A0%B1.txt"}},
    };
    for (const Row& r : rows)
        Check(r);

    // An absolute path: the folders never reach the mail.
    Row absolute{"absolute path",           {},   {},
                 {{"sub/月報.txt", "m\n"}}, kIni, {"filename*=UTF-8''%E6%9C%88%E5%A0%B1.txt"}};
    Check(absolute, [&](const TempDir& Home, RunOptions&) {
        absolute.Args = {"to@example.com", "s", "b", PathForProgram(Home / "sub/月報.txt")};
        absolute.LinuxArgs = {"to@example.com", "s", "b", Home / "sub/月報.txt"};
    });
}

// The program itself in a folder whose name is outside the code page, its settings beside it.
TEST(Unicode, ProgramInAFolderOutsideTheCodePage) {
    const Row row{"Zoë", {"to@example.com", "s", "b"}, {}, {}, kIni, {kYamadaWord}};
    Check(row, [](const TempDir& Home, RunOptions& o) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(Home.Path()) / "Zoë";
        fs::create_directories(folder);
        const char* exe = std::getenv("QUILLO_TEST_EXE");
        const fs::path program = folder / (OtherBuild() ? "quillo.exe" : "quillo");
        fs::copy_file(OtherBuild() && exe ? fs::path(exe) : fs::path(QUILLO_EXE), program);
        if (OtherBuild()) fs::copy_file(QUILLO_EXE, program.string() + ".linux");
        fs::copy_file(Home / "quillo.ini", folder / "quillo.ini");
        fs::remove(Home / "quillo.ini");
        o.Program = program.string();
        o.NoQuilloHome = true;
    });
}

TEST(Unicode, SettingsFilesInEveryEncodingNotepadSaves) {
    const std::vector<Row> rows = {
        {"CP932", {"to@example.com", "s", "b"}, {}, {}, InCharset(kIni, "CP932"), {kYamadaWord}},
        {"UTF-8", {"to@example.com", "s", "b"}, {}, {}, kIni, {kYamadaWord}},
        {"UTF-8 with BOM",
         {"to@example.com", "s", "b"},
         {},
         {},
         "\xEF\xBB\xBF" + kIni,
         {kYamadaWord}},
        {"UTF-16 LE", {"to@example.com", "s", "b"}, {}, {}, Utf16Le(kIni), {kYamadaWord}},
    };
    for (const Row& r : rows)
        Check(r);
}

TEST(Unicode, BodyFilesInEveryEncoding) {
    const std::string ja = "本文です\n";
    const std::string jis = "\x1B$BK\\J8$G$9\x1B(B\r\n";
    const std::vector<Row> rows = {
        {"CP932",
         {"to@example.com", "s", "-f=b.txt"},
         {},
         {{"b.txt", InCharset(ja, "CP932")}},
         kIni,
         {jis}},
        {"EUC-JP",
         {"to@example.com", "s", "-f=b.txt"},
         {},
         {{"b.txt", InCharset(ja, "EUC-JP")}},
         kIni,
         {jis}},
        // "é © °" in base64 UTF-8.
        {"UTF-8 without Japanese",
         {"to@example.com", "s", "-f=b.txt"},
         {},
         {{"b.txt", "é © °\n"}},
         kIni,
         {"charset=UTF-8", "w6kgwqkgwrANCg=="}},
        {"UTF-16 LE",
         {"to@example.com", "s", "-f=b.txt"},
         {},
         {{"b.txt", Utf16Le(ja)}},
         kIni,
         {jis}},
    };
    for (const Row& r : rows)
        Check(r);
}

// A relative password_file is found beside the settings file, whatever the current folder.
TEST(Unicode, RelativeKeyPathsFromAnotherCurrentFolder) {
    const Row row{"password_file beside the settings",
                  {"to@example.com", "s", "b"},
                  {},
                  {{"conf/pw.txt", "secret\r\n"}},
                  kIni,
                  {kYamadaWord}};
    Check(row, [](const TempDir& Home, RunOptions& o) {
        Home.Write("conf/quillo.ini",
                   kIni + "greeting=ehlo\r\nauth=plain\r\npassword_file=pw.txt\r\n");
        ::chmod((Home / "conf/pw.txt").c_str(), 0600);
        o.QuilloHome = Home / "conf";
        o.CurrentFolder = Home.Path();
    });
}

// A copy without a quillo.ini beside it (one installed where its user cannot write) keeps its
// settings in the user's own folder: %APPDATA%\\Quillo on Windows, the XDG folder on Linux.
// --help names that file in the system's own way.
TEST(Unicode, InstalledCopyKeepsItsSettingsInTheUsersFolder) {
    namespace fs = std::filesystem;
    TempDir home;
    const fs::path folder = fs::path(home.Path()) / "Program Files" / "Quillo";
    fs::create_directories(folder);
    const char* exe = std::getenv("QUILLO_TEST_EXE");
    const fs::path program = folder / (OtherBuild() ? "quillo.exe" : "quillo");
    fs::copy_file(OtherBuild() && exe ? fs::path(exe) : fs::path(QUILLO_EXE), program);
    RunOptions o;
    o.Program = program.string();
    o.NoQuilloHome = true;
    o.Env = {"XDG_CONFIG_HOME=" + home / "config", "XDG_STATE_HOME=" + home / "state"};

    const ProgramResult help = RunQuillo({"--help"}, home, o);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(help.Stdout, m, std::regex("settings: ([^\r\n]*)")))
        << help.Stdout;
    const std::string named = m[1];
    fs::path file = named;
    if (OtherBuild()) {
        EXPECT_EQ(named.find('/'), std::string::npos) << named;
        ASSERT_TRUE(named.ends_with("\\Quillo\\quillo.ini") && named.starts_with("C:\\")) << named;
        // C: is the Wine prefix's drive_c.
        const char* prefix = std::getenv("WINEPREFIX");
        const char* user = std::getenv("HOME");
        std::string local = named.substr(2);
        std::replace(local.begin(), local.end(), '\\', '/');
        file = (prefix ? fs::path(prefix) : fs::path(user ? user : "") / ".wine") /
               ("drive_c" + local);
    } else {
        EXPECT_EQ(named, home / "config/quillo/quillo.ini");
    }
    fs::remove_all(file.parent_path());

    // A start without arguments and without a display writes the first settings file.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramResult setup = RunQuillo({}, home, o);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(setup.Status, 0) << setup.Stderr;
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(folder / "quillo.ini"));
    if (OtherBuild()) fs::remove_all(file.parent_path());
}

} // namespace
} // namespace quillo

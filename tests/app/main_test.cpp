// The main window's behaviour driven directly, with a recording Ui and a scripted server.
#include "app/CommandLine.h"
#include "app/Main.h"
#include "kanji/Kanji.h"
#include "platform/CodePage.h"
#include "support/FakeSmtpServer.h"
#include "support/Guards.h"
#include "support/TempDir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillo {
namespace {

using namespace quillo::test;

struct RecordingUi : Ui {
    std::vector<std::string> Events;
    void MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon) override {
        Events.push_back("box " + Caption + ": " + Text);
    }
    void ErrorBox(const std::string& Text) override { Events.push_back("error " + Text); }
    void Beep() override { Events.push_back("beep"); }
    void RunSetup(TfrmMain& Form) override {
        Events.push_back("setup");
        Form.btnCloseClick(&Form);
    }
    void ShowAbout(TfrmAbout&) override { Events.push_back("about"); }
    void Diagnostic(const std::string& Reason) override { Diagnostics.push_back(Reason); }
    std::vector<std::string> Diagnostics;
};

std::vector<Step> Success() {
    return Scenario(R"(
        S: 220 hi
        C: HELO me
        S: 250 hello
        C: RSET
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
    )");
}

class MainWindow : public ::testing::Test {
protected:
    // Runs the window's life with these arguments against a server playing Script.
    void Run(std::vector<std::string> Args, const std::string& Name = "Taro Yamada",
             std::vector<Step> Script = Success(),
             const std::function<void(TfrmMain&)>& BeforeCreate = {}) {
        server = std::make_unique<FakeSmtpServer>(std::move(Script));
        home.Write("quillo.ini",
                   "[Setup]\r\nhost=127.0.0.1\r\nuser=me\r\naddress=taro@example.com\r\n"
                   "name=" +
                       Name + "\r\nbcc=\r\nerrdlg=1\r\nport=" + std::to_string(server->Port()) +
                       "\r\ntimeout=5\r\n");
        form = std::make_unique<TfrmMain>(ui, std::move(Args), home.Path());
        if (BeforeCreate) BeforeCreate(*form);
        form->Create();
        form->Show();
    }
    // The DATA block as the server received it.
    std::string DataBlock() {
        for (const auto& l : server->Lines())
            if (l.find("\r\n.\r\n") != std::string::npos) return l;
        return {};
    }
    // The text lines as the client takes them: a body file is walked as it is sent.
    std::vector<std::string> Body() const {
        const TPostMessage& msg = form->NMSMTP1.PostMessage;
        if (!msg.BodySource) return msg.Body.Lines();
        std::vector<std::string> lines;
        msg.BodySource->Lines([&](std::string_view Line) { lines.emplace_back(Line); });
        return lines;
    }

    UseCodePage utf8{"UTF-8"};
    TempDir home;
    RecordingUi ui;
    std::unique_ptr<FakeSmtpServer> server;
    std::unique_ptr<TfrmMain> form;
};

TEST_F(MainWindow, SuccessfulRunBeepsAndClosesMinimised) {
    Run({"to@example.com", "Hello", "Body"});
    EXPECT_EQ(ui.Events, std::vector<std::string>{"beep"});
    EXPECT_TRUE(form->bDone);
    EXPECT_FALSE(form->bAttached);
    EXPECT_EQ(form->WindowState, wsMinimized);
    EXPECT_TRUE(form->Closed());
    EXPECT_EQ(form->ExitStatus, 0);
    EXPECT_TRUE(server->ScriptDone()) << server->Problems();
    const std::string data = DataBlock();
    EXPECT_EQ(data.rfind("From: Taro Yamada<taro@example.com>\r\n", 0), 0u) << data;
    EXPECT_NE(
        data.find("\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n\r\n\r\nBody\r\n.\r\n"),
        std::string::npos)
        << data;
}

// Memory running out ends the run with 70 and one line saying where; no box, no setup
// window, nothing else.
TEST_F(MainWindow, OutOfMemoryEndsTheRunWithOneLine) {
    Run({"to@example.com", "Hello", "Body"}, "Taro Yamada", Scenario(R"(
            S: 220 hi
            C: HELO me
            S: 250 hello
            C: QUIT
            S: 221 bye
            X
        )"),
        [](TfrmMain& Form) { Form.NMSMTP1.OnConnect = [](TObject*) { throw std::bad_alloc(); }; });
    EXPECT_EQ(form->ExitStatus, 70);
    EXPECT_EQ(ui.Diagnostics, std::vector<std::string>{"out of memory while connecting"});
    EXPECT_TRUE(ui.Events.empty()) << ui.Events[0];
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(home.Exists("quillo.log"));
}

// A body of several megabytes is converted a stretch at a time: the lines are the ones the
// whole text converted at once gives, Japanese text, lone CRs and a last line without its
// end included.
TEST_F(MainWindow, LargeBodyConvertsAsAWhole) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{5} << 20) / 2; ++i)
        text += "行 " + std::to_string(i) + " 日本語のテキスト\xEF\xBD\xB1 and ASCII" +
                (i % 7 == 0 ? "\r" : "") + "\n";
    text += "最後の行";
    home.Write("large.txt", text);
    Run({"to@example.com", "s", "-f=" + (home / "large.txt")});
    ASSERT_EQ(form->ExitStatus, 0) << (ui.Events.empty() ? "" : ui.Events[0]);
    TStringList whole;
    whole.SetText(kanji::Convert(MakeCrLf(text) + "\r\n"));
    EXPECT_GT(whole.Count(), 50000);
    EXPECT_TRUE(Body() == whole.Lines());
}

// A body file is read again as it is sent. One written to after it was measured never goes
// out short or mixed: the connection is dropped before the final "." and the run ends with
// 74 naming the file. One that grew goes as it was measured.
TEST_F(MainWindow, BodyFileChangedAfterItWasMeasured) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i) + " 本文\n";
    const std::string path = home / "body.txt";
    struct Case {
        const char* Name;
        std::function<void()> Change;
        int Status;
        std::string Reason;
    } cases[] = {
        {"shrunk", [&] { ASSERT_EQ(::truncate(path.c_str(), 100000), 0); }, 74,
         "File " + path + " ended after 100000 of its " + std::to_string(text.size()) + " bytes"},
        {"written in place",
         [&] {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(200000);
             f.put('#');
         },
         74, "File " + path + " changed while it was read"},
        {"grown", [&] { std::ofstream(path, std::ios::app) << "more\n"; }, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        home.Write("body.txt", text);
        ui.Diagnostics.clear();
        // After the client has measured the mail, before its first command.
        const auto changeOnSendStart = [&](TfrmMain& Form) {
            Form.NMSMTP1.OnSendStart = [&c, start = Form.NMSMTP1.OnSendStart](TObject* S) {
                start(S);
                c.Change();
            };
        };
        Run({"to@example.com", "s", "-f=" + path}, "Taro Yamada",
            c.Status == 0 ? Success() : Scenario(R"(
                S: 220 hi
                C: HELO me
                S: 250 hello
                C: RSET
                S: 250 ok
                C: *
                S: 250 ok
                C: *
                S: 250 ok
                C: DATA
                S: 354 go
            )"),
            changeOnSendStart);
        EXPECT_EQ(form->ExitStatus, c.Status);
        EXPECT_TRUE(server->ScriptDone()) << server->Problems();
        const std::string sent = server->Transcript();
        if (c.Status == 0) {
            TStringList whole;
            whole.SetText(kanji::Convert(MakeCrLf(text)));
            EXPECT_EQ(DataBlock().find("more"), std::string::npos);
            EXPECT_NE(DataBlock().find(whole.Lines().back() + "\r\n.\r\n"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(ui.Diagnostics.empty());
        EXPECT_EQ(ui.Diagnostics[0].find(c.Reason), 0u) << ui.Diagnostics[0];
        EXPECT_TRUE(server->ClientClosed());
        const std::size_t data = sent.find("DATA\r\n");
        ASSERT_NE(data, std::string::npos);
        EXPECT_GT(sent.size() - data, 50000u) << "the change was noticed before sending";
        EXPECT_EQ(sent.find("\r\n.\r\n", data), std::string::npos);
        EXPECT_EQ(sent.find("QUIT"), std::string::npos);
    }
}

TEST_F(MainWindow, BodyLines) {
    home.Write("no-final-break.txt", "first\r\nlast line");
    home.Write("empty-last-line.txt", "first\r\n\r\n");
    home.Write("empty.txt", "");
    home.Write("bom.txt", "\xEF\xBB\xBF"
                          "first\rsecond");
    struct Case {
        const char* Name;
        std::string Arg3;
        std::vector<std::string> Body;
        std::string Wire; // after the header's end
    } cases[] = {
        {"inline body is one line", "Hello there", {"Hello there"}, "Hello there\r\n.\r\n"},
        {"file without final break keeps its last line whole",
         "-f=" + (home / "no-final-break.txt"),
         {"first", "last line"},
         "first\r\nlast line\r\n.\r\n"},
        {"file ending in an empty line",
         "-f=" + (home / "empty-last-line.txt"),
         {"first", ""},
         "first\r\n\r\n.\r\n"},
        {"empty file", "-f=" + (home / "empty.txt"), {}, ".\r\n"},
        {"byte-order mark dropped, lone CR a line end",
         "-f=" + (home / "bom.txt"),
         {"first", "second"},
         "first\r\nsecond\r\n.\r\n"},
        {"Japanese body converted",
         "本文です\n二行目",
         {"\x1B$BK\\J8$G$9\x1B(B", "\x1B$BFs9TL\\\x1B(B"},
         "\x1B$BK\\J8$G$9\x1B(B\r\n\x1B$BFs9TL\\\x1B(B\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        ui.Events.clear();
        Run({"to@example.com", "s", c.Arg3});
        EXPECT_EQ(form->ExitStatus, 0) << c.Name;
        EXPECT_EQ(Body(), c.Body) << c.Name;
        const std::string data = DataBlock();
        const std::string tail = "\r\n\r\n\r\n" + c.Wire;
        EXPECT_TRUE(data.size() >= tail.size() &&
                    data.compare(data.size() - tail.size(), tail.size(), tail) == 0)
            << c.Name << ": " << data;
    }
}

TEST_F(MainWindow, HeaderTexts) {
    struct Case {
        const char* Name;
        std::string DisplayName;
        std::string Subject;
        std::string FromLine;
        std::string SubjectLine; // empty: no Subject line
    } cases[] = {
        {"empty name", "", "Hi", "From: <taro@example.com>", "Subject: Hi"},
        {"ASCII name stays", "Taro Yamada", "Hi", "From: Taro Yamada<taro@example.com>",
         "Subject: Hi"},
        {"ASCII name with specials is quoted", "Yamada, Taro", "Hi",
         "From: \"Yamada, Taro\" <taro@example.com>", "Subject: Hi"},
        {"a line break in the subject cannot start a header line", "Taro", "Hi\r\nBcc: x@y",
         "From: Taro<taro@example.com>", "Subject: Hi  Bcc: x@y"},
        {"Japanese name is encoded and kept apart from <", "山田", "件名",
         "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <taro@example.com>",
         "Subject: =?ISO-2022-JP?B?GyRCN29MPhsoQg==?="},
    };
    for (const auto& c : cases) {
        Run({"to@example.com", c.Subject, "b"}, c.DisplayName);
        EXPECT_EQ(form->ExitStatus, 0) << c.Name;
        const std::string data = DataBlock();
        EXPECT_EQ(data.rfind(c.FromLine + "\r\n", 0), 0u) << c.Name << ": " << data;
        EXPECT_NE(data.find("\r\n" + c.SubjectLine + "\r\n"), std::string::npos)
            << c.Name << ": " << data;
    }
}

TEST_F(MainWindow, SendStartReplacesOnlyTheFirstContentTypeLine) {
    RecordingUi quiet;
    TfrmMain window(quiet, {}, home.Path());
    struct Case {
        const char* Name;
        bool Attached;
        std::vector<std::string> Before;
        std::vector<std::string> After;
    } cases[] = {
        {"first match only",
         false,
         {"From: <a@b>", "Content-Type: text/plain; charset=us-ascii", "Content-Type: x"},
         {"From: <a@b>", "Content-Type: text/plain; charset=iso-2022-jp", "Content-Type: x"}},
        {"case matters, short lines never match",
         false,
         {"content-type: a", "Content-Typ", "Content-Type", "Content-Type: b"},
         {"content-type: a", "Content-Typ", "Content-Type: text/plain; charset=iso-2022-jp",
          "Content-Type: b"}},
        {"the first 12 characters decide",
         false,
         {"Content-Typeless"},
         {"Content-Type: text/plain; charset=iso-2022-jp"}},
        {"no match, nothing changes",
         false,
         {"From: <a@b>", "Subject: s"},
         {"From: <a@b>", "Subject: s"}},
        {"with an attachment the header stays as assembled",
         true,
         {"From: <a@b>", "Content-Type: multipart/mixed; boundary=\"x\""},
         {"From: <a@b>", "Content-Type: multipart/mixed; boundary=\"x\""}},
    };
    for (const auto& c : cases) {
        window.bAttached = c.Attached;
        window.NMSMTP1.FinalHeader.Clear();
        for (const auto& l : c.Before)
            window.NMSMTP1.FinalHeader.Add(l);
        window.NMSMTP1SendStart(&window.NMSMTP1);
        EXPECT_EQ(window.NMSMTP1.FinalHeader.Lines(), c.After) << c.Name;
    }
}

TEST_F(MainWindow, AttachmentKeepsTheAssembledHeader) {
    home.Write("note.txt", "attached\n");
    Run({"to@example.com", "s", "b", home / "note.txt"});
    EXPECT_EQ(form->ExitStatus, 0) << server->Problems();
    EXPECT_TRUE(form->bAttached);
    const std::string data = DataBlock();
    EXPECT_NE(data.find("\r\nContent-Type: multipart/mixed"), std::string::npos) << data;
    // The header stays as assembled; the text part carries the body's own charset.
    EXPECT_EQ(data.find("Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n\r\n"),
              std::string::npos)
        << data;
    EXPECT_NE(data.find("====\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n\r\nb\r\n"),
              std::string::npos)
        << data;
}

// A send start never waits for a person: no setup window follows, and on the console the
// reason's line is all (a desktop's error box is in the Boxes tests).
TEST_F(MainWindow, BodyFileFailureEndsTheRun) {
    Run({"to@example.com", "s", "-f=" + (home / "missing.txt")}, "Taro Yamada",
        Scenario("S: 220 hi\nC: HELO me\nS: 250 hello\n"));
    EXPECT_TRUE(ui.Events.empty()) << ui.Events[0];
    EXPECT_TRUE(form->bDone);
    EXPECT_EQ(form->ExitStatus, 66);
}

// The setup window writes the seven keys, but only the lines whose value changed: comments,
// quotes and a value cut on reading that nobody edited stay as they were.
TEST(SetupWindow, WritesOnlyWhatChanged) {
    TempDir home;
    const std::string bcc262 = std::string(250, 'b') + "@example.com";
    const std::string before = "\xEF\xBB\xBF; relay settings\r[Setup]\rhost=\"mail.example\"\r"
                               "bcc=" +
                               bcc262 + "\rname=\" Taro \"\rerrdlg=2\r";
    home.Write("quillo.ini", before);
    struct EditingUi : RecordingUi {
        void RunSetup(TfrmMain& Form) override {
            EXPECT_EQ(Form.edtHost.Text, "mail.example") << "BOM and CR line ends understood";
            EXPECT_EQ(Form.edtBcc.Text.size(), 255u);
            EXPECT_EQ(Form.edtName.Text, " Taro ");
            Form.edtUser.Text = " spaced user ";
            Form.btnCloseClick(&Form);
        }
    } ui;
    TfrmMain form(ui, {}, home.Path());
    form.Create();
    form.Show();
    EXPECT_EQ(form.SettingsSaved, TSettingsSave::Written);
    EXPECT_EQ(home.Read("quillo.ini"),
              "\xEF\xBB\xBF; relay settings\r[Setup]\rhost=\"mail.example\"\rbcc=" + bcc262 +
                  "\rname=\" Taro \"\rerrdlg=1\ruser=\" spaced user \"\raddress=\rport=25\r");
    // Read again, every value is the one the window held.
    TfrmMain again(ui, {"a", "b"}, home.Path());
    again.ReadSettings();
    EXPECT_EQ(again.edtUser.Text, " spaced user ");
    EXPECT_EQ(again.edtBcc.Text, bcc262.substr(0, 255));
}

// Each network wait's limit: 600 s when the key is missing, no limit for 0, and seconds too
// many for the millisecond count are held at the largest it can take. Anything but a whole
// number ends the start.
TEST(Settings, TimeoutKey) {
    for (const char* bad : {"-3", "abc", "1e3", "2147483648", "5 s"}) {
        SCOPED_TRACE(bad);
        TempDir home;
        home.Write("quillo.ini",
                   std::string("[Setup]\r\nhost=127.0.0.1\r\ntimeout=") + bad + "\r\n");
        RecordingUi ui;
        TfrmMain form(ui, {"a", "b", "c"}, home.Path());
        EXPECT_THROW(form.ReadSettings(), ESettingsError);
    }
    const std::pair<const char*, int> rows[] = {
        {nullptr, 600000},
        {"0", 0},
        {"5", 5000},
        {"7 ; seconds", 7000},
        {"2147483", 2147483000},
        {"3000000", 2147483000},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value ? value : "(missing)");
        TempDir home;
        home.Write("quillo.ini", std::string("[Setup]\r\nhost=127.0.0.1\r\n") +
                                     (value ? std::string("timeout=") + value + "\r\n" : ""));
        RecordingUi ui;
        TfrmMain form(ui, {"a", "b", "c"}, home.Path());
        form.ReadSettings();
        EXPECT_EQ(form.NMSMTP1.TimeOut, expected);
    }
}

TEST(SetupWindow, NothingChangedWritesNothing) {
    TempDir home;
    home.Write("quillo.ini", "[Setup]\nhost=h ; relay\nuser=\naddress=\nname=\nbcc=\n"
                             "errdlg=1\nport=25\n");
    RecordingUi ui;
    TfrmMain form(ui, {}, home.Path());
    form.Create();
    form.Show();
    EXPECT_EQ(form.SettingsSaved, TSettingsSave::Kept);
}

// Settings that cannot be read end the start: no send, no setup window, nothing written.
TEST(SetupWindow, UnreadableSettingsEndTheStart) {
    for (const bool send : {false, true}) {
        TempDir home;
        home.Write("quillo.ini", "[Setup]\r\nhost=127.0.0.1\r\nmax_size=lots\r\n");
        RecordingUi ui;
        std::vector<std::string> args;
        if (send) args = {"to@example.com", "s", "b"};
        TfrmMain form(ui, args, home.Path());
        form.Create();
        form.Show();
        EXPECT_EQ(form.ExitStatus, 78);
        ASSERT_EQ(ui.Events.size(), 1u) << "no setup window";
        EXPECT_EQ(ui.Events[0], "error Settings file " + (home / "quillo.ini") +
                                    ": max_size=lots is not a positive number of bytes.");
        EXPECT_EQ(form.SettingsSaved, TSettingsSave::NotAsked);
    }
}

// The system-wide file fills in what the user's file does not set and is never written; a
// window session keeps the keys the defaults give out of the user's file.
TEST(Settings, SystemDefaultsUnderTheUsersFile) {
    TempDir home;
    const std::string system = home.Write(
        "etc/quillo.ini", "[Setup]\nhost=relay.example\nport=587\ntls=starttls\nname=Office\n");
    home.Write("user/quillo.ini", "[Setup]\r\nname=Taro\r\n");
    struct EditingUi : RecordingUi {
        void RunSetup(TfrmMain& Form) override {
            EXPECT_EQ(Form.edtHost.Text, "relay.example");
            EXPECT_EQ(Form.edtName.Text, "Taro");
            EXPECT_EQ(Form.NMSMTP1.Port, 587);
            Form.edtAddress.Text = "taro@example.com";
            Form.btnCloseClick(&Form);
        }
    } ui;
    TSettingsPlace place = SettingsPlaceIn(home / "user");
    place.DefaultsPath = system;
    place.Personal = true;
    const std::string before = home.Read("etc/quillo.ini");
    TfrmMain form(ui, {}, place);
    form.Create();
    form.Show();
    EXPECT_EQ(form.SettingsSaved, TSettingsSave::Written);
    EXPECT_EQ(home.Read("user/quillo.ini"),
              "[Setup]\r\nname=Taro\r\nuser=\r\naddress=taro@example.com\r\nbcc=\r\n"
              "errdlg=1\r\n");
    EXPECT_EQ(home.Read("etc/quillo.ini"), before);
}

// On a desktop a failure's box carries the reason under the designed text; on the console
// the reason has its own line and the box stays as designed.
TEST(Boxes, ReasonUnderTheDesignedTextOnADesktop) {
    for (const bool desktop : {false, true}) {
        struct DesktopUi : RecordingUi {
            bool Desktop = false;
            bool Graphical() override { return Desktop; }
            void Diagnostic(const std::string&) override {}
        } ui;
        ui.Desktop = desktop;
        TempDir home;
        home.Write("quillo.ini", "[Setup]\r\nhost=127.0.0.1\r\nerrdlg=0\r\nport=0\r\n");
        TfrmMain form(ui, {"to@example.com", "s", "b"}, home.Path());
        form.Create();
        form.Show();
        ASSERT_EQ(ui.Events.size(), 1u);
        EXPECT_EQ(ui.Events[0], desktop
                                    ? "box Quillo: 接続失敗\n\nport=0 in " + (home / "quillo.ini") +
                                          " is not a whole number from 1 to 65535"
                                    : "box Quillo: 接続失敗");
        // A body file that cannot be opened: the designed error box, on a desktop only.
        ui.Events.clear();
        home.Write("quillo.ini", "[Setup]\r\nhost=127.0.0.1\r\naddress=taro@example.com\r\n");
        TfrmMain body(ui, {"to@example.com", "s", "-f=none.txt"}, home.Path());
        body.Create();
        body.Show();
        if (desktop) {
            ASSERT_EQ(ui.Events.size(), 1u);
            EXPECT_EQ(ui.Events[0], "error ファイル none.txt は開けません.\n\nthe body file "
                                    "none.txt cannot be read: No such file or directory");
        } else {
            EXPECT_TRUE(ui.Events.empty());
        }
        EXPECT_EQ(body.ExitStatus, 66);
    }
}

} // namespace
} // namespace quillo

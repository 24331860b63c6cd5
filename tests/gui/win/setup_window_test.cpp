// Drives quillo.exe's setup window and About dialog from outside, with window messages, as a
// user's keys and clicks would: each test starts a copy of quillo.exe without arguments in a
// folder of its own and reads the quillo.ini it leaves there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "gui/Design.h"
#include "gui/win/ControlIds.h"
#include "support/TempDir.h"

#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

namespace {

using namespace quillo::gui;
using namespace quillo::gui::win;
using quillo::test::TempDir;

constexpr auto Patience = std::chrono::seconds(30);

// Polls Ready until it holds or the patience is spent.
bool WaitFor(const std::function<bool()>& Ready) {
    const auto end = std::chrono::steady_clock::now() + Patience;
    while (!Ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::wstring Wide(const char* Utf8) {
    std::wstring w(64 + 2 * std::char_traits<char>::length(Utf8), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, Utf8, -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
}

// What the program writes for a Japanese text: the system code page (932 here).
std::string CodePage(const char* Utf8) {
    const std::wstring w = Wide(Utf8);
    std::string s(w.size() * 2 + 1, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(),
                                      static_cast<int>(s.size()), nullptr, nullptr);
    s.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return s;
}

std::wstring TextOf(HWND Window) {
    wchar_t buf[512] = {};
    SendMessageW(Window, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf));
    return buf;
}

struct TFound {
    DWORD Pid;
    const wchar_t* Class;
    std::wstring Title;
    HWND Window = nullptr;
};

// A visible top-level window of the process with that class and title.
HWND FindTopLevel(DWORD Pid, const wchar_t* Class, const std::wstring& Title) {
    TFound f{Pid, Class, Title};
    EnumWindows(
        [](HWND W, LPARAM L) -> BOOL {
            auto& found = *reinterpret_cast<TFound*>(L);
            DWORD pid = 0;
            GetWindowThreadProcessId(W, &pid);
            wchar_t cls[64] = {};
            GetClassNameW(W, cls, std::size(cls));
            if (pid != found.Pid || !IsWindowVisible(W) || found.Class != std::wstring(cls) ||
                TextOf(W) != found.Title)
                return TRUE;
            found.Window = W;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.Window;
}

// How many tools the tooltip window owned by Window holds: one a control with a hint.
LRESULT TooltipCount(HWND Window) {
    std::pair<HWND, HWND> found{Window, nullptr};
    EnumWindows(
        [](HWND W, LPARAM L) -> BOOL {
            auto& f = *reinterpret_cast<std::pair<HWND, HWND>*>(L);
            wchar_t cls[64] = {};
            GetClassNameW(W, cls, std::size(cls));
            if (GetWindow(W, GW_OWNER) != f.first || std::wstring(cls) != L"tooltips_class32")
                return TRUE;
            f.second = W;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.second ? SendMessageW(found.second, TTM_GETTOOLCOUNT, 0, 0) : -1;
}

std::string Value(const std::string& Ini, const std::string& Key) {
    const std::string head = "\n" + Key + "=";
    const std::size_t at = ("\n" + Ini).find(head);
    if (at == std::string::npos) return "<missing>";
    const std::size_t from = at + head.size() - 1;
    return Ini.substr(from, Ini.find_first_of("\r\n", from) - from);
}

// One start of quillo.exe without arguments, in a folder of its own.
class TQuillo {
public:
    explicit TQuillo(const std::string& Ini) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const auto exe = std::filesystem::path(self).parent_path() / "quillo.exe";
        exe_ = std::filesystem::path(dir_.Path()) / "quillo.exe";
        std::filesystem::copy_file(exe, exe_);
        if (!Ini.empty()) std::ofstream(dir_ / "quillo.ini", std::ios::binary) << Ini;
        std::wstring cmd = L"\"" + exe_.wstring() + L"\"";
        // In a job that ends it when this test ends, however it ends (a time-out included).
        job_ = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit, sizeof limit);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(exe_.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                            nullptr, exe_.parent_path().c_str(), &si, &pi_))
            throw std::runtime_error("quillo.exe does not start");
        AssignProcessToJobObject(job_, pi_.hProcess);
        ResumeThread(pi_.hThread);
        WaitFor([this] {
            Main = FindTopLevel(pi_.dwProcessId, SetupWindowClass, L"Quillo");
            return Main != nullptr;
        });
    }
    ~TQuillo() {
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 10000);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
        if (job_) CloseHandle(job_);
    }
    TQuillo(const TQuillo&) = delete;
    TQuillo& operator=(const TQuillo&) = delete;

    HWND Main = nullptr;

    HWND Control(const char* Name) const {
        return GetDlgItem(Main, ControlId(MainFormDesign, Name));
    }
    // The dialog or box of this process with that title, once it shows.
    HWND WaitForDialog(const char* TitleUtf8) const {
        HWND found = nullptr;
        WaitFor([&] {
            found = FindTopLevel(pi_.dwProcessId, L"#32770", Wide(TitleUtf8));
            return found != nullptr;
        });
        return found;
    }
    bool DialogGone(const char* TitleUtf8) const {
        return WaitFor(
            [&] { return FindTopLevel(pi_.dwProcessId, L"#32770", Wide(TitleUtf8)) == nullptr; });
    }
    // The control that has the keyboard focus in the program.
    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(pi_.dwThreadId, &info);
        return info.hwndFocus;
    }
    bool FocusBecomes(HWND Control) const {
        return WaitFor([&] { return Focus() == Control; });
    }
    // The exit status once the program has ended, or -1 when it does not end in time.
    int Exit() const {
        if (WaitForSingleObject(pi_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<int>(code);
    }
    std::string Ini() const {
        std::ifstream in(dir_ / "quillo.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    TempDir dir_;
    std::filesystem::path exe_;
    PROCESS_INFORMATION pi_{};
    HANDLE job_ = nullptr;
};

const std::string SampleIni = "[Setup]\r\nhost=smtp.example.com\r\nuser=client\r\n"
                              "address=taro@example.com\r\nname=" +
                              CodePage("山田太郎") +
                              "\r\nbcc=keep@example.com\r\nerrdlg=1\r\nport=25\r\n";

// A key as the keyboard gives it to the focused control: down, the character, up.
void PostKey(HWND Control, WPARAM Key, wchar_t Char = 0) {
    PostMessageW(Control, WM_KEYDOWN, Key, 1);
    if (Char) PostMessageW(Control, WM_CHAR, Char, 1);
    PostMessageW(Control, WM_KEYUP, Key, static_cast<LPARAM>(0xC0000001u));
}

// Alt with a letter: the character as a system key, context bit set.
void PostAlt(HWND Control, wchar_t Letter) {
    PostMessageW(Control, WM_SYSCHAR, Letter, static_cast<LPARAM>(0x20000001u));
}

void Type(HWND Edit, const wchar_t* Text) {
    SendMessageW(Edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text));
}

// The dialog keys follow the order of creation: a label's access key focuses the next control
// that takes the focus, and Tab goes through them in the order they were made.
TEST(Design, CreationOrderIsTheOrderOfTheDialogKeys) {
    for (const TFormDesign* form : {&MainFormDesign, &AboutFormDesign}) {
        SCOPED_TRACE(form->Name);
        int lastTab = -1;
        std::wstring keys;
        for (std::size_t i = 0; i < form->Controls.size(); ++i) {
            const TControlDesign& c = form->Controls[i];
            if (c.TabOrder >= 0) {
                EXPECT_EQ(c.TabOrder, lastTab + 1) << c.Name;
                lastTab = c.TabOrder;
            }
            if (!c.FocusControl) continue;
            ASSERT_LT(i + 1, form->Controls.size());
            EXPECT_STREQ(form->Controls[i + 1].Name, c.FocusControl);
            const std::wstring caption = Wide(c.Caption);
            const std::size_t amp = caption.find(L'&');
            ASSERT_NE(amp, std::wstring::npos) << c.Name;
            const wchar_t key = static_cast<wchar_t>(towupper(caption[amp + 1]));
            EXPECT_EQ(keys.find(key), std::wstring::npos) << "access key used twice";
            keys += key;
        }
    }
}

// A portable folder whose quillo.ini Notepad saved in UTF-8: what is typed is saved beside the
// program, and the file stays UTF-8 (CP932 would do for these texts too).
TEST(SetupWindow, TypedFieldsAndEnterSaveBesideTheProgram) {
    // The Japanese texts below must not come out as "?" on both sides.
    ASSERT_EQ(GetACP(), 932u) << "runs under a Japanese locale (LC_ALL=ja_JP.UTF-8)";
    const std::string comment = "; 送信の設定\r\n";
    TQuillo q(comment + "[Setup]\r\n");
    ASSERT_NE(q.Main, nullptr);
    Type(q.Control("edtHost"), L"mail.example.jp");
    Type(q.Control("edtUser"), L"pc01");
    Type(q.Control("edtAddress"), L"hanako@example.jp");
    Type(q.Control("edtName"), Wide("鈴木 花子 ｽｽﾞｷ").c_str());
    Type(q.Control("edtBcc"), L"");
    PostMessageW(q.Control("chkErrWarn"), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor(
        [&] { return SendMessageW(q.Control("chkErrWarn"), BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));
    PostKey(q.Control("edtName"), VK_RETURN, L'\r');
    ASSERT_EQ(q.Exit(), 0);
    const std::string ini = q.Ini();
    EXPECT_EQ(Value(ini, "host"), "mail.example.jp");
    EXPECT_EQ(Value(ini, "user"), "pc01");
    EXPECT_EQ(Value(ini, "address"), "hanako@example.jp");
    EXPECT_EQ(Value(ini, "name"), "鈴木 花子 ｽｽﾞｷ");
    EXPECT_EQ(Value(ini, "bcc"), "");
    EXPECT_EQ(Value(ini, "errdlg"), "0");
    EXPECT_EQ(Value(ini, "port"), "25");
    EXPECT_EQ(ini.substr(0, comment.size()), comment);
}

TEST(SetupWindow, EveryWayOfClosingSaves) {
    struct TCase {
        const char* Way;
        std::function<void(TQuillo&)> Close;
    };
    const TCase cases[] = {
        {"the button", [](TQuillo& q) { PostMessageW(q.Control("btnClose"), BM_CLICK, 0, 0); }},
        {"the close box", [](TQuillo& q) { PostMessageW(q.Main, WM_CLOSE, 0, 0); }},
        {"Alt+F4",
         [](TQuillo& q) {
             PostMessageW(q.Control("edtHost"), WM_SYSKEYDOWN, VK_F4,
                          static_cast<LPARAM>(0x20000001u));
         }},
        {"Enter in the first field",
         [](TQuillo& q) { PostKey(q.Control("edtHost"), VK_RETURN, L'\r'); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Way);
        TQuillo q(SampleIni);
        ASSERT_NE(q.Main, nullptr);
        Type(q.Control("edtHost"), L"changed.example.com");
        c.Close(q);
        ASSERT_EQ(q.Exit(), 0);
        const std::string ini = q.Ini();
        EXPECT_EQ(Value(ini, "host"), "changed.example.com");
        // A field nobody typed into keeps its bytes.
        EXPECT_EQ(Value(ini, "name"), CodePage("山田太郎"));
    }
}

TEST(SetupWindow, AccessKeysAndTabOrder) {
    TQuillo q(SampleIni);
    ASSERT_NE(q.Main, nullptr);
    HWND host = q.Control("edtHost");
    ASSERT_TRUE(q.FocusBecomes(host));
    // The five fields and the picture show their hints.
    EXPECT_EQ(TooltipCount(q.Main), 6);
    const std::pair<wchar_t, const char*> keys[] = {{L'm', "edtAddress"},
                                                    {L'U', "edtUser"},
                                                    {L'b', "edtBcc"},
                                                    {L'n', "edtName"},
                                                    {L's', "edtHost"}};
    for (const auto& [letter, field] : keys) {
        SCOPED_TRACE(field);
        PostAlt(q.Focus(), letter);
        EXPECT_TRUE(q.FocusBecomes(q.Control(field)));
    }
    // Tab goes round the focusable controls in their order; the hidden memo is skipped.
    for (const char* next :
         {"edtUser", "edtAddress", "edtName", "edtBcc", "chkErrWarn", "btnClose", "edtHost"}) {
        SCOPED_TRACE(next);
        PostKey(q.Focus(), VK_TAB);
        EXPECT_TRUE(q.FocusBecomes(q.Control(next)));
    }
    PostMessageW(q.Main, WM_CLOSE, 0, 0);
    EXPECT_EQ(q.Exit(), 0);
}

TEST(AboutDialog, PortThroughOkErrorBoxAndCloseBox) {
    TQuillo q(SampleIni);
    ASSERT_NE(q.Main, nullptr);
    const auto openAbout = [&q] {
        HWND image = q.Control("Image1");
        PostMessageW(image, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageW(image, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        return q.WaitForDialog("Quillo について");
    };
    const auto port = [](HWND About) {
        return GetDlgItem(About, ControlId(AboutFormDesign, "edtPort"));
    };
    const auto ok = [](HWND About) {
        PostMessageW(GetDlgItem(About, ControlId(AboutFormDesign, "btnOK")), BM_CLICK, 0, 0);
    };

    HWND about = openAbout();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(TextOf(port(about)), L"25");
    // The picture, the port's label and its field.
    EXPECT_EQ(TooltipCount(about), 3);
    // The usage first, then the port and OK.
    for (const char* next : {"Memo1", "edtPort", "btnOK"}) {
        SCOPED_TRACE(next);
        HWND control = GetDlgItem(about, ControlId(AboutFormDesign, next));
        if (std::string_view(next) != "Memo1") PostKey(q.Focus(), VK_TAB);
        EXPECT_TRUE(q.FocusBecomes(control));
    }
    // The usage text, line by line.
    EXPECT_EQ(TextOf(GetDlgItem(about, ControlId(AboutFormDesign, "Memo1")))
                  .find(Wide(UsageText).substr(0, 30)),
              0u);

    // Not a number: the error box with the conversion's message and a full stop; the dialog
    // stays.
    Type(port(about), L"abc");
    ok(about);
    HWND box = q.WaitForDialog("quillo");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), Wide("'abc' は整数ではありません."));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(q.DialogGone("quillo"));
    EXPECT_TRUE(IsWindow(about));

    // Blanks before the number are taken; OK closes.
    Type(port(about), L" 587");
    PostKey(port(about), VK_RETURN, L'\r');
    ASSERT_TRUE(q.DialogGone("Quillo について"));

    // A fresh dialog shows the port stored; its close box keeps it.
    about = openAbout();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(TextOf(port(about)), L"587");
    Type(port(about), L"2525");
    PostMessageW(about, WM_CLOSE, 0, 0);
    ASSERT_TRUE(q.DialogGone("Quillo について"));

    PostKey(q.Control("edtHost"), VK_RETURN, L'\r');
    ASSERT_EQ(q.Exit(), 0);
    EXPECT_EQ(Value(q.Ini(), "port"), "587");
}

} // namespace

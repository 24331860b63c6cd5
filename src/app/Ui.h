// The seam between the main window's behaviour and the screen. TfrmMain talks to the user
// only through this interface; the console implementation writes to stderr and never waits,
// and a window toolkit module can stand in for it without TfrmMain knowing.
//
// Every text handed over is in the system code page.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class TfrmMain;
class TfrmAbout;

enum class TMsgIcon { Error, Warning, Information };

class Ui {
public:
    virtual ~Ui() = default;

    // A box with Text, the title Caption, the icon and a single OK button; returns when the
    // user has closed it (the console returns at once).
    virtual void MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) = 0;
    // The application's error box: Text as given, the title "quillo", the error icon, OK.
    virtual void ErrorBox(const std::string& Text) = 0;
    // The system's default sound.
    virtual void Beep() = 0;
    // Shows Form as the setup window and returns once it has been closed; closing goes
    // through Form.Close(), which saves the settings.
    virtual void RunSetup(TfrmMain& Form) = 0;
    // Shows Form as the About dialog, modal, and returns once it has been closed; its OK goes
    // through Form.btnOKClick, which stores the port in the main window's client.
    virtual void ShowAbout(TfrmAbout& Form) = 0;

    // True when boxes appear as windows on a desktop (rather than as lines on stderr, where
    // the reason of a failure has been said already).
    virtual bool Graphical() { return false; }

    // One line on stderr saying why a run failed, besides the log line or the box (cron mails
    // stderr to its owner). Always stderr, whatever shows the boxes.
    virtual void Diagnostic(const std::string& Reason);

    // An exception's message in the application's error box, with the full stop rule.
    void ShowException(std::string_view Message) { ErrorBox(WithFullStop(Message)); }

    // Message + "." when its last character sorts above "." (compared as bytes, a multibyte
    // character by its first byte); an empty message stays empty.
    static std::string WithFullStop(std::string_view Message);
};

// Writes to stderr and never waits for anyone.
class TConsoleUi : public Ui {
public:
    void MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) override;
    void ErrorBox(const std::string& Text) override;
    // A BEL on stderr when stderr is a terminal, else nothing.
    void Beep() override;
    // Says on stderr that no window can open, with the usage and the settings file's path,
    // then closes the form as if the user had closed the window, with the settings written
    // only when there is no file yet, and says so when it wrote one or failed to.
    void RunSetup(TfrmMain& Form) override;
    void ShowAbout(TfrmAbout& Form) override;
};

// True when a window can be shown: on Linux, QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY is
// set; on Windows, the program runs on a window station that someone sees. (The system's own
// file, WindowModule.cpp, implements it.)
bool DisplayAvailable();

// File name of the window module, looked for in the program's own folder (a build tree, a
// copy kept in one folder), then in the library folder of an installed copy, found from the
// program's folder (GuiModuleFolders).
inline constexpr const char* GuiModuleName = "libquillo-gui.so";
// The module's one export: extern "C" quillo::Ui* quillo_create_ui(const char* BuildStamp);
// BuildStamp is the program's (BuildStamp.h). It returns a new Ui (owned by the caller), or
// null after saying why in one line on stderr: when the stamp is not its own (a module from
// another build, whose calls into the program could not be trusted), or when it cannot start
// (no usable display, say). The module calls back into the program's own quillo code, which
// the program exports for it.
inline constexpr const char* GuiFactorySymbol = "quillo_create_ui";
using TGuiFactory = Ui* (*)(const char* BuildStamp);

// The folders the window module is looked for in, first to last: the program's own, then
// the installed library folder relative to it; none when the program's folder is unknown.
std::vector<std::string> GuiModuleFolders();

// The program's Ui: the console one, which hands over to the window module the first time a
// window or a box must be shown while a display is available. If the module is missing or
// fails to load, the console stays in charge and a one-line notice goes to stderr. A beep
// alone never loads the module, so a send run costs no toolkit start-up.
std::unique_ptr<Ui> CreateUi();

} // namespace quillo

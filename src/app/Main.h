// The main window's behaviour: the send run at creation, the settings, the send log, the
// encoding of the message and the send-start handler. It reaches the screen only through Ui;
// a window toolkit binds its widgets to the public fields below.
#pragma once

#include "app/CommandLine.h"
#include "app/ExitStatus.h"
#include "app/MailCharset.h"
#include "app/Settings.h"
#include "app/Ui.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"
#include "smtp/AddressList.h"
#include "smtp/Nmsmtp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct TEdit {
    std::string Text;
};

struct TCheckBox {
    bool Checked = false;
};

// The hidden line buffer: a text becomes lines at each CR LF (an empty last piece is no
// line, a lone CR or LF stays in its line), and lines become a text each followed by CR LF.
// Lines have no length limit.
struct TMemo {
    TStringList Lines;
    std::string Text() const { return Lines.Text(); }
    void SetText(std::string_view Value) { Lines.SetText(Value); }
};

enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TBodyFile;

class TfrmMain : public TComponent {
public:
    // Args are the run's arguments, argv[1..] with empty items dropped. Settings and log live
    // in Folder (the program's folder or QUILLO_HOME).
    TfrmMain(Ui& AUi, std::vector<std::string> Args, const std::string& Folder);
    TfrmMain(Ui& AUi, std::vector<std::string> Args, TSettingsPlace Place);

    TEdit edtHost;
    TEdit edtUser;
    TEdit edtAddress;
    TEdit edtName;
    TEdit edtBcc;
    TCheckBox chkErrWarn;
    TNMSMTP NMSMTP1;
    TMemo Memo1;
    bool bDone = false;
    bool bAttached = false;

    TWindowState WindowState = wsNormal;
    bool Visible = false;
    // What the program exits with once this window has closed.
    int ExitStatus = 0;
    // A send run prints the mail instead of sending it (QUILLO_DRY_RUN=1): no connection, no
    // log line, no box; reports go to stderr.
    bool DryRun = false;
    // The optional charset key as read (never written); empty means auto.
    std::string Charset;
    // The optional input_charset key: auto (empty) finds the body's encoding from its bytes.
    std::string InputCharset;
    // Largest body file or attachment in bytes (the optional key max_size).
    std::uint64_t MaxSize = DefaultMaxSourceSize;
    // A setup start without a window: the settings are written only when there is no file
    // yet, so a first start leaves one to edit and an existing one is never touched.
    bool SaveOnlyNewSettings = false;
    // What closing the window did to the settings file, and why it failed.
    TSettingsSave SettingsSaved = TSettingsSave::NotAsked;
    std::string SettingsSaveError;
    // A window on a desktop: the first close whose save fails leaves the window open, so
    // nothing typed is lost; closing it again gives up.
    bool KeepOpenOnFailedSave = false;

    // Handlers.
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void btnCloseClick(TObject* Sender);
    void Image1Click(TObject* Sender);
    void NMSMTP1SendStart(TObject* Sender);
    // Appends one line for a failure to the send log; a failure to write it is silent.
    void WriteLog(const std::string& Msg);

    // The window's life. Create runs FormCreate as the window's creation does: an exception
    // that leaves it is shown in the application's error box and creation completes. Show
    // runs FormShow and, unless that closed the window, shows it as the setup window until
    // it is closed. Close runs FormClose and closes the window.
    void Create();
    void Show();
    void Close();
    bool Closed() const { return closed_; }

    int ParamCount() const { return static_cast<int>(args_.size()); }
    // Argument Index, counted from 1.
    const std::string& ParamStr(int Index) const {
        return args_.at(static_cast<std::size_t>(Index - 1));
    }
    const std::vector<std::string>& Params() const { return args_; }
    std::string IniPath() const;
    std::string LogPath() const;

    // The settings file's section and keys. The file is read once, at start; a folder that
    // does not exist or a file that cannot be taken (not a regular file, too large,
    // unreadable, a bad max_size) raises ESettingsError. Writing changes only the lines of
    // keys whose value differs from the file's, so comments, quotes and a value cut on
    // reading but not edited stay as they were; the file is replaced once.
    void ReadSettings();
    void WriteSettings();

private:
    // The designed report of a failure: the log line, or the box.
    void Report(TFailureReport Failure);
    void Encode(std::string BodyText, TCharsetSetting Setting);
    // Finds the encoding of the body's bytes and keeps it in bodyCp_; raises
    // EBodyUndecodable for text in none.
    void DecodeBody(std::string& Body, bool Bom);
    // A box's text with the reason of the failure under it, on a desktop.
    std::string WithReason(const std::string& Text);
    // Why the envelope of this run could never be sent, or an empty text. Reads the recipient
    // argument into recipients_.
    std::string EnvelopeFault();
    // Why the port of a send run is unusable, or an empty text.
    std::string NumberFault() const;

    Ui& ui_;
    // The charset the body was converted to, which the send-start handler writes.
    std::string bodyCharset_ = "iso-2022-jp";
    // The code page the body text is in: the locale's, or what its bytes showed.
    TCodePage bodyCp_;
    std::string subject_; // the subject in the program's code page
    // A -f= body is read as it is sent (a source without a size is held as read, once);
    // whether its text fits ISO-2022-JP is found on its first walk.
    std::shared_ptr<TBodyFile> bodyFile_;
    bool bodyFitsJis_ = true;
    std::vector<std::string> args_;
    TSettingsPlace place_;
    // The reason of the failure, said on stderr.
    std::string reason_;
    bool closed_ = false;
    // The step the run has reached, for the verdict on a failure.
    TRunStep step_ = TRunStep::PreFlight;
    // The settings as read at start, and the five texts as the fields received them.
    TSettingsFiles settings_;
    std::array<std::string, 5> textsRead_;
    // The recipient argument as an address list: one To entry and one RCPT each.
    std::vector<TListMailbox> recipients_;
    // Once set, the window never writes the settings: a send was asked for, or the settings
    // could not be read.
    bool keepSettings_ = false;
    bool settingsFailed_ = false;
    bool saveFailedBefore_ = false;
};

} // namespace quillo

#include "app/Ui.h"

#include "app/About.h"
#include "app/BuildStamp.h"
#include "app/Help.h"
#include "app/Main.h"
#include "app/WindowModule.h"
#include "platform/Charset.h"
#include "platform/CodePage.h"
#include "platform/FileIo.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"

#include <cstdio>
#include <cstdlib>

namespace quillo {

std::string Ui::WithFullStop(std::string_view Message) {
    std::string text(Message);
    if (text.empty()) return text;
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += CharLength(text, pos))
        last = pos;
    if (static_cast<unsigned char>(text[last]) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

namespace {

void Err(const std::string& Text) {
    WriteText(stderr, Text);
}

} // namespace

void Ui::Diagnostic(const std::string& Reason) {
    Err("quillo: " + Reason + "\n");
}

void TConsoleUi::MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon) {
    Err(Caption + ": " + Text + "\n");
}

void TConsoleUi::ErrorBox(const std::string& Text) {
    Err("quillo: " + Text + "\n");
}

void TConsoleUi::Beep() {
    if (IsTerminal(StderrFile())) Err("\a");
}

void TConsoleUi::RunSetup(TfrmMain& Form) {
    // Nobody edited anything: only a first start writes a file, for the user to edit.
    Form.SaveOnlyNewSettings = true;
    Form.btnCloseClick(&Form);
    std::string state;
    switch (Form.SettingsSaved) {
    case TSettingsSave::Written:
        state = Tr(" (written now: edit it to set the host and the sender)");
        break;
    case TSettingsSave::Failed:
        state = Format(Tr(" (cannot be written: %s)"), {Form.SettingsSaveError});
        break;
    case TSettingsSave::Kept:
    case TSettingsSave::NotAsked:
        break;
    }
    // A start with the wrong number of arguments has shown the usage already.
    Err(std::string("quillo: ") +
        Tr("no setup window can be shown (no display, or no window module).") + "\n" +
        (Form.ParamCount() == 0 ? UsageText : "") +
        Format(Tr("settings: %s\n"), {Form.IniPath() + state}));
}

void TConsoleUi::ShowAbout(TfrmAbout& Form) {
    Err("Quillo  V1.05\n" + std::string(UsageText) + "port: " + Form.edtPort.Text + "\n");
}

namespace {

// The console until a window is needed; then the window module, when it can be had.
class TUiHost : public Ui {
public:
    void MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) override {
        Windowed().MessageBox(Text, Caption, Icon);
    }
    void ErrorBox(const std::string& Text) override {
        Ui& ui = Windowed();
        // On the console the box would only repeat the reason just given on stderr.
        if (&ui == &console_ && !said_.empty() && (Text == said_ || Text == said_ + ".")) return;
        ui.ErrorBox(Text);
    }
    void Diagnostic(const std::string& Reason) override {
        said_ = Reason;
        Ui::Diagnostic(Reason);
    }
    void Beep() override {
        // A module is loaded for a window or a box only; a linked-in window costs nothing.
        if (WindowLinkedIn())
            Windowed().Beep();
        else
            (gui_ ? *gui_ : static_cast<Ui&>(console_)).Beep();
    }
    void RunSetup(TfrmMain& Form) override { Windowed().RunSetup(Form); }
    void ShowAbout(TfrmAbout& Form) override { Windowed().ShowAbout(Form); }
    bool Graphical() override { return &Windowed() != &console_; }

private:
    Ui& Windowed() {
        if (!tried_) {
            tried_ = true;
            if (DisplayAvailable()) gui_.reset(LoadModule());
        }
        return gui_ ? *gui_ : static_cast<Ui&>(console_);
    }

    static Ui* LoadModule() {
        // The first folder that has the module; when none has, the program's own, so the
        // notice names the place a module is looked for first.
        const std::vector<std::string> folders = GuiModuleFolders();
        if (folders.empty()) {
            Err("quillo: no window module: the program's folder cannot be told (/proc/self/exe "
                "cannot be read); using the console\n");
            return nullptr;
        }
        std::string path = JoinPath(folders.front(), GuiModuleName);
        for (const std::string& folder : folders) {
            TFileInfo info;
            if (PathInfoOf(JoinPath(folder, GuiModuleName), info)) {
                path = JoinPath(folder, GuiModuleName);
                break;
            }
        }
        std::string why;
        const TGuiFactory factory = LoadGuiFactory(path, why);
        if (!factory) {
            Err("quillo: " + Format(Tr("%s; using the console"), {why}) + "\n");
            return nullptr;
        }
        // A module from another build, or one that cannot start, has said why.
        return factory(BuildStamp);
    }

    TConsoleUi console_;
    std::unique_ptr<Ui> gui_;
    bool tried_ = false;
    std::string said_; // the last reason on stderr
};

} // namespace

std::vector<std::string> GuiModuleFolders() {
    const std::string own = ExecutableFolder();
    if (own.empty()) return {};
    return {own, JoinPath(own, QUILLO_GUI_MODULE_FROM_PROGRAM)};
}

std::unique_ptr<Ui> CreateUi() {
    return std::make_unique<TUiHost>();
}

} // namespace quillo

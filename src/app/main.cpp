// quillo: sends one mail per start, or serves as its own setup window.
#include "app/Main.h"

#include "app/CommandLine.h"
#include "app/DryRun.h"
#include "app/ExitStatus.h"
#include "app/Help.h"
#include "app/OAuth2.h"
#include "app/SettingsPlace.h"
#include "app/Signals.h"
#include "app/TlsModule.h"
#include "app/Ui.h"
#include "platform/Arguments.h"
#include "platform/Charset.h"
#include "platform/CodePage.h"
#include "platform/FileIo.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"
#include "platform/Regional.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quillo;
    HoldStandardDescriptors();
    // A closed stderr or a file-size limit must end in a failure the run reports, not in
    // death by signal: writes then fail with EPIPE or EFBIG.
    IgnoreFailedWriteSignals();
    std::setlocale(LC_ALL, "");
    UseMessageCatalog(ExecutableFolder());
    // The code page and the regional formats are fixed at start.
    SystemCodePage();
    RegionalFormats();
    // TLS is loaded when a key asks for it, not here.
    UseTlsModule();

    const std::vector<std::string> args = ProgramArguments(argc, argv);
    std::vector<const char*> argp;
    for (const auto& a : args)
        argp.push_back(a.c_str());
    const std::vector<std::string> items =
        CommandLineItems(static_cast<int>(argp.size()), argp.data());
    // Asking for help or the version never opens a window or touches the settings.
    if (!items.empty() && (IsHelpOption(items[0]) || IsVersionOption(items[0]))) {
        const std::string text =
            IsHelpOption(items[0]) ? HelpText(SettingsPlace().IniPath) : VersionText();
        return WriteText(stdout, text) ? exOk : exIoErr;
    }

    // The OAuth2 sign-in talks on the console; no window, no mail.
    if (items.size() == 1 && items[0] == "--login") return OAuth2SignInCommand(SettingsPlace());

    const std::unique_ptr<Ui> ui = CreateUi();
    try {
        TfrmMain frmMain(*ui, items, SettingsPlace());
        frmMain.DryRun = DryRunRequested();
        frmMain.Create();
        frmMain.Show();
        return frmMain.ExitStatus;
    } catch (const Exception& e) {
        ui->ShowException(e.Message());
    } catch (const std::bad_alloc&) {
        ui->Diagnostic("out of memory");
    } catch (const std::exception& e) {
        ui->ShowException(e.what());
    }
    return exSoftware;
}

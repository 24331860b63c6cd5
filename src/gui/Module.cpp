// The window module's entry: the program loads it with dlopen and calls quillo_create_ui.
#include "app/BuildStamp.h"
#include "gui/Display.h"
#include "gui/QtUi.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace quillo::gui {

namespace {

// The application object outlives the Ui built on it.
struct TApplicationHolder {
    explicit TApplicationHolder(const std::string& Platform) : platform_(Platform) {
        argv_[0] = name_;
        argv_[1] = option_;
        argv_[2] = platform_.data();
        argv_[3] = nullptr;
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setApplicationName(QStringLiteral("quillo"));
    }
    // QApplication keeps argc and argv by reference.
    int argc_ = 3;
    char name_[7] = "quillo";
    char option_[10] = "-platform";
    std::string platform_;
    char* argv_[4] = {};
    std::unique_ptr<QApplication> app_;
};

class TModuleUi : private TApplicationHolder, public TQtUi {
public:
    explicit TModuleUi(const std::string& Platform) : TApplicationHolder(Platform) {}
};

void Notice(const std::string& Why) {
    const std::string line = "quillo: no window can be shown (" + Why + "); using the console\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

} // namespace quillo::gui

extern "C" __attribute__((visibility("default"))) quillo::Ui*
quillo_create_ui(const char* ProgramStamp) {
    using namespace quillo::gui;
    // Checked before anything calls into the program: a module of another build may not
    // agree with it on a single type.
    if (!ProgramStamp || std::strcmp(ProgramStamp, quillo::BuildStamp) != 0) {
        Notice("the window module " + std::string(quillo::GuiModuleName) +
               " is from another build of quillo");
        return nullptr;
    }
    try {
        const TDisplayChoice choice = ChooseDisplay();
        if (choice.Platform.empty()) {
            Notice(choice.Problem);
            return nullptr;
        }
        return new TModuleUi(choice.Platform);
    } catch (const std::exception& e) {
        Notice(e.what());
    } catch (...) {
        Notice("unknown failure");
    }
    return nullptr;
}

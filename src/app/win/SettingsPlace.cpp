// Where the settings are on Windows: beside quillo.exe, as designed, or QUILLO_HOME.
#include "app/SettingsPlace.h"

#include "platform/ProgramFolder.h"

namespace quillo {

TSettingsPlace SettingsPlace(const std::string&) {
    return SettingsPlaceIn(ProgramFolder());
}

// Never asked for: a Windows copy keeps its settings beside the program, in a folder that is
// there already.
bool MakeFolders(const std::string&, std::string&) {
    return true;
}

} // namespace quillo

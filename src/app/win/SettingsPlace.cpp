// Where the settings are on Windows: QUILLO_HOME; beside quillo.exe when a quillo.ini is there
// (a portable folder); else the user's own folder under %APPDATA%, as a program installed
// under Program Files (which a user cannot write) needs.
#include "app/SettingsPlace.h"

#include "platform/FileIo.h"
#include "platform/ProgramFolder.h"
#include "platform/win/Win32.h"

#include <cerrno>

namespace quillo {

TSettingsPlace SettingsPlace(const std::string&) {
    if (const auto home = EnvironmentValue("QUILLO_HOME"); home && !home->empty())
        return SettingsPlaceIn(*home);
    const std::string programFolder = ExecutableFolder();
    TFileInfo info;
    const auto appData = EnvironmentValue("APPDATA");
    if (PathInfoOf(JoinPath(programFolder, "quillo.ini"), info) || !appData || appData->empty())
        return SettingsPlaceIn(programFolder);
    TSettingsPlace place = SettingsPlaceIn(JoinPath(*appData, "Quillo"));
    place.Personal = true;
    return place;
}

// A portable folder outside the user's profile lets every user write (C:\Tools gives
// Authenticated Users the right to change files), so only a file that would have a program
// run or a secret read is refused for it.
std::string UntrustedSettings(const std::string& Path, bool, bool NamesPrograms) {
    TFileInfo info;
    if (!NamesPrograms || !PathInfoOf(Path, info) || !info.OthersMayWrite) return {};
    return "Settings file " + Path +
           " sets password_command or password_file but every user may change it; let only "
           "yourself write it (icacls \"" +
           Path + "\" /inheritance:r /grant:r \"%USERNAME%\":F), or move it into your own folder";
}

bool MakeFolders(const std::string& Folder, std::string& Why) {
    TFileInfo info;
    if (PathInfoOf(Folder, info) && info.Kind == TFileKind::Folder) return true;
    // Each missing folder in turn; the user's profile folder carries the access rights.
    for (std::size_t at = Folder.find_first_of("\\/", 3);;
         at = Folder.find_first_of("\\/", at + 1)) {
        const std::string part = Folder.substr(0, at);
        if (!part.empty() && !::CreateDirectoryW(win::Widen(part).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            Why = part + ": " + ErrorText(win::ErrnoOf(::GetLastError()));
            return false;
        }
        if (at == std::string::npos) break;
    }
    if (!PathInfoOf(Folder, info) || info.Kind != TFileKind::Folder) {
        Why = Folder + ": " + ErrorText(ENOTDIR);
        return false;
    }
    return true;
}

} // namespace quillo

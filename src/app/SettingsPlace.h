// Where the settings file and the send log are, and the system-wide defaults.
#pragma once

#include <string>

namespace quillo {

struct TSettingsPlace {
    std::string IniPath;
    std::string LogPath;
    // A file read for the keys IniPath does not set, never written; empty for none.
    std::string DefaultsPath;
    // The user's own folders: they are created on the first write, and a new settings file
    // is readable by its owner only (it names servers and accounts).
    bool Personal = false;
};

// Settings and log in one folder (a portable copy, QUILLO_HOME, the tests).
TSettingsPlace SettingsPlaceIn(const std::string& Folder);

// The place of this start: QUILLO_HOME when set and not empty; else the program's folder when
// a quillo.ini is there (always, on Windows); else $XDG_CONFIG_HOME/quillo/quillo.ini
// (~/.config/quillo/) with the log in $XDG_STATE_HOME/quillo/quillo.log (~/.local/state/quillo/),
// and SystemIni as defaults when it exists.
TSettingsPlace SettingsPlace(const std::string& SystemIni = "/etc/quillo.ini");

// Why the settings file at Path cannot be trusted, empty when it can: someone else could
// change it (or its folder), and a settings file names a program to run, a file to read and
// an address to copy every mail to. A SystemWide file must be the system's alone. NamesPrograms
// tells whether it sets password_command or password_file.
std::string UntrustedSettings(const std::string& Path, bool SystemWide, bool NamesPrograms);

// Creates Folder and its missing parents for the user alone; false with Why set on failure.
bool MakeFolders(const std::string& Folder, std::string& Why);
// The folder part of a path ("." for a bare name).
std::string FolderOfPath(const std::string& Path);

} // namespace quillo

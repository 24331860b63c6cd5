// Where an installed copy keeps its settings on a POSIX system: the XDG base folders.
#include "app/SettingsPlace.h"

#include "platform/FileIo.h"
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo {

namespace {

bool Exists(const std::string& Path) {
    TFileInfo info;
    return PathInfoOf(Path, info);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    // A cron or service environment may lack HOME; the password database knows it.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return pw->pw_dir;
    return "/";
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the default under the home folder.
std::string BaseFolder(const char* Variable, const char* UnderHome) {
    if (const char* v = std::getenv(Variable); v && *v == '/') return v;
    return JoinPath(HomeFolder(), UnderHome);
}

} // namespace

TSettingsPlace SettingsPlace(const std::string& SystemIni) {
    if (const auto home = EnvironmentValue("QUILLO_HOME"); home && !home->empty())
        return SettingsPlaceIn(*home);
    const std::string programFolder = ExecutableFolder();
    if (!programFolder.empty() && Exists(JoinPath(programFolder, "quillo.ini")))
        return SettingsPlaceIn(programFolder);
    TSettingsPlace place;
    place.IniPath = JoinPath(BaseFolder("XDG_CONFIG_HOME", ".config"), "quillo/quillo.ini");
    place.LogPath = JoinPath(BaseFolder("XDG_STATE_HOME", ".local/state"), "quillo/quillo.log");
    if (!SystemIni.empty() && Exists(SystemIni)) place.DefaultsPath = SystemIni;
    place.Personal = true;
    return place;
}

std::string UntrustedSettings(const std::string& Path, bool SystemWide, bool) {
    TFileInfo info;
    if (PathInfoOf(Path, info)) {
        if (SystemWide && info.Owner != TFileOwner::System)
            return "Settings file " + Path + " is not owned by root (chown root " + Path + ")";
        if (info.Owner == TFileOwner::Other)
            return "Settings file " + Path +
                   " is owned by another user; make it your own (chown) or remove it";
        if (info.OthersMayWrite)
            return "Settings file " + Path + " may be changed by others (chmod go-w " + Path + ")";
    }
    if (SystemWide) return {};
    // Whoever may write the folder may put a file of their own in the file's place; a
    // folder like /tmp, where only a file's owner may replace it, leaves the file above.
    const std::string folder = FolderOfPath(Path);
    if (!PathInfoOf(folder, info)) return {};
    if (info.Owner == TFileOwner::Other)
        return "Settings folder " + folder +
               " is owned by another user, who could put any settings there; use a folder of "
               "your own";
    if (info.OthersMayWrite && !info.OwnerOnlyRemoves)
        return "Settings folder " + folder + " may be changed by others (chmod go-w " + folder +
               ")";
    return {};
}

bool MakeFolders(const std::string& Folder, std::string& Why) {
    TFileInfo info;
    if (PathInfoOf(Folder, info) && info.Kind == TFileKind::Folder) return true;
    // Each missing folder is made for the user alone: the settings name servers and accounts.
    for (std::size_t at = Folder.find('/', 1);; at = Folder.find('/', at + 1)) {
        const std::string part = Folder.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            Why = part + ": " + ErrorText(errno);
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

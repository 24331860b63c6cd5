/*
 * Probes each candidate Qt platform before a QApplication exists, reading only environment
 * variables. ChooseDisplay builds the candidate list. Usable then checks each candidate in turn:
 * first its display server, by connecting to X through a libxcb loaded at run time or to the
 * Wayland socket, then its platform plugin through QPluginLoader. The first candidate that passes
 * is returned. If none passes, the reason the first one failed is returned instead.
 */
#include "gui/Display.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quillo::gui {

namespace {

// An unset variable and an empty one both give "", so every caller treats them alike.
std::string Env(const char* Name) {
    const char* v = std::getenv(Name);
    return v ? v : "";
}

// Empty pieces are dropped, so "a;;b;" gives {"a","b"} and "" gives no parts. The <= lets the loop
// take the piece after the last separator.
std::vector<std::string> Split(const std::string& Text, char Sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= Text.size()) {
        std::size_t end = Text.find(Sep, start);
        if (end == std::string::npos) end = Text.size();
        if (end > start) parts.push_back(Text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Loads the platform plugin as Qt will, so that a missing or broken one is found here.
bool PluginLoads(const std::string& Name, std::string& Problem) {
    // Folders from QT_QPA_PLATFORM_PLUGIN_PATH come first, then each library path with
    // "/platforms" added. The first folder that holds the file decides the result: if the file
    // there fails to load, later folders are not tried.
    QStringList folders;
    for (const std::string& dir : Split(Env("QT_QPA_PLATFORM_PLUGIN_PATH"), ':'))
        folders << QString::fromStdString(dir);
    for (const QString& dir : QCoreApplication::libraryPaths())
        folders << dir + QStringLiteral("/platforms");
    // For example, Name "xcb" looks for "libqxcb.so".
    const QString file =
        QStringLiteral("libq") + QString::fromStdString(Name) + QStringLiteral(".so");
    for (const QString& dir : folders) {
        const QString path = QDir(dir).filePath(file);
        if (!QFileInfo::exists(path)) continue;
        QPluginLoader loader(path);
        if (loader.load()) return true;
        Problem = "the Qt platform plugin " + Name +
                  " does not load: " + loader.errorString().toStdString();
        return false;
    }
    Problem = "no Qt platform plugin " + Name;
    return false;
}

// Connects to the X server as the xcb plugin will (DISPLAY, XAUTHORITY), through libxcb,
// which that plugin needs anyway.
bool XServerAnswers(std::string& Problem) {
    const std::string display = Env("DISPLAY");
    if (display.empty()) {
        Problem = "DISPLAY is not set";
        return false;
    }
    // RTLD_LOCAL keeps libxcb's symbols out of the global namespace; they are reached only through
    // the dlsym calls below.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) {
        Problem = "no libxcb";
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool ok = false;
    // If any of the three symbols is missing, ok stays false and the message reports that the
    // display cannot be reached.
    if (connect && hasError && disconnect) {
        // A null display name makes xcb_connect use DISPLAY. The connection is released even when
        // it reports an error, because a failed connection is still allocated.
        void* c = connect(nullptr, nullptr);
        ok = c && hasError(c) == 0;
        if (c) disconnect(c);
    }
    // libxcb stays loaded: the plugin links it in any case.
    if (!ok) Problem = "cannot connect to the X display \"" + display + "\"";
    return ok;
}

// Connects to the Wayland compositor's socket.
bool WaylandAnswers(std::string& Problem) {
    // With no WAYLAND_DISPLAY the name is "wayland-0". A relative name is joined to
    // XDG_RUNTIME_DIR; for example, with "/run/user/1000" it becomes "/run/user/1000/wayland-0". A
    // name that starts with "/" is used as it stands.
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            Problem = "XDG_RUNTIME_DIR is not set";
            return false;
        }
        path = runtime + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= leaves room for the terminating NUL, which the memcpy copies along with the path.
    if (path.size() >= sizeof addr.sun_path) {
        Problem = "the Wayland socket name is too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is closed straight away; only whether the compositor accepts the connection
    // matters.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) Problem = "cannot connect to the Wayland display \"" + name + "\"";
    return ok;
}

bool Usable(const std::string& Candidate, std::string& Problem) {
    // Options after the first ":" are not part of the plugin name, so "wayland:foo" probes
    // "wayland", while ":foo" gives an empty name. Platforms other than xcb and wayland get only
    // the plugin check.
    const std::string name = Candidate.substr(0, Candidate.find(':'));
    if (name.empty()) {
        Problem = "no Qt platform named";
        return false;
    }
    // The display first: it is the usual failure, and cheaper than loading the plugin.
    if (name == "xcb" && !XServerAnswers(Problem)) return false;
    if (name == "wayland" && !WaylandAnswers(Problem)) return false;
    return PluginLoads(name, Problem);
}

} // namespace

TDisplayChoice ChooseDisplay() {
    // Uses the same ";" list form as Qt.
    std::vector<std::string> candidates = Split(Env("QT_QPA_PLATFORM"), ';');
    if (candidates.empty()) {
        const bool x = !Env("DISPLAY").empty();
        const bool wayland = !Env("WAYLAND_DISPLAY").empty();
        // Wayland goes first in a Wayland session, or when DISPLAY is unset. For example, with
        // both variables set and XDG_SESSION_TYPE=x11 the list is {"xcb","wayland"}.
        const bool waylandFirst = wayland && (Env("XDG_SESSION_TYPE") == "wayland" || !x);
        if (waylandFirst) candidates.push_back("wayland");
        if (x) candidates.push_back("xcb");
        if (wayland && !waylandFirst) candidates.push_back("wayland");
    }
    TDisplayChoice choice;
    // Reached when QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY are all empty or unset.
    if (candidates.empty()) {
        choice.Problem = "no display";
        return choice;
    }
    // The whole candidate is stored, options included. Problem keeps the first failure's reason
    // and is cleared on success.
    for (const std::string& candidate : candidates) {
        std::string problem;
        if (Usable(candidate, problem)) {
            choice.Platform = candidate;
            choice.Problem.clear();
            return choice;
        }
        if (choice.Problem.empty()) choice.Problem = problem;
    }
    return choice;
}

} // namespace quillo::gui

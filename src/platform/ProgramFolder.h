// Where the program keeps its settings and log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The folder of the running program's file (/proc/self/exe), without a trailing "/" except
// for the root folder; empty when the system cannot tell (no /proc) on POSIX, "." on
// Windows, where the system always can. The system's own files (posix/, win/)
// implement it.
std::string ExecutableFolder();
// QUILLO_HOME when it is set and not empty, otherwise the program's folder.
std::string ProgramFolder();
// Folder and name joined with the system's separator ("/" where Folder is written with it).
std::string JoinPath(std::string_view Folder, std::string_view Name);

// The value of an environment variable in the code page; nothing when it is not set. (On
// Windows read as Unicode, so a folder like C:\Users\Zoë survives.)
std::optional<std::string> EnvironmentValue(const char* Name);
// True for a byte that ends a folder's name in a path: "/"; on Windows "\" and ":" as well.
bool IsPathSeparator(char C);
// The separator the system writes between folder names: "/", or "\" on Windows.
char PathSeparator();
// True for a path that does not depend on the current folder: "/x"; on Windows "C:\x",
// "\\server\share\x" or "\x" too.
bool IsAbsolutePath(std::string_view Path);
// Path with every "/" written as the system's separator, as its users write paths.
std::string NativePath(std::string_view Path);

} // namespace quillo

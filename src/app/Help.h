// What `quillo --help` and `quillo --version` print.
#pragma once

#include <string>
#include <string_view>

namespace quillo {

// The two forms of a send start, each line starting "usage: " or aligned under it.
extern const char* const UsageText;

// True for an item that asks for the help text or the version: no address starts with "-",
// so these never stand for a recipient.
bool IsHelpOption(std::string_view Item);
bool IsVersionOption(std::string_view Item);

// The usage, the settings file in use (IniPath) and the exit statuses.
std::string HelpText(const std::string& IniPath);
// The program's version and the TLS library's.
std::string VersionText();

} // namespace quillo

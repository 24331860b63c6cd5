#include "app/Help.h"

#include "net/TlsChannel.h"
#include "platform/ProgramFolder.h"

namespace quillo {

const char* const UsageText = "usage: quillo recipient subject body [attachment]\n"
                              "       quillo recipient subject -f=file [attachment]\n";

bool IsHelpOption(std::string_view Item) {
    return Item == "--help" || Item == "-h";
}

bool IsVersionOption(std::string_view Item) {
    return Item == "--version" || Item == "-V";
}

std::string HelpText(const std::string& IniPath) {
    return std::string(UsageText) +
           "       quillo             (the setup window)\n"
           "       quillo --login     (signs in the account for auth=oauth2)\n"
           "       quillo --help | --version\n"
           "\n"
           "Sends one plain-text mail through the SMTP server named in the settings.\n"
           "-f=file takes the body from a file (-f=- from standard input).\n"
           "\n"
           "settings: " +
           NativePath(IniPath) +
           "\n"
           "\n"
           "exit status:\n"
           "   0  the mail was accepted (or a setup session ended)\n"
           "  64  not 3 or 4 arguments, or -f apart from its file name\n"
           "  65  a value or a file was refused before sending (address, size, encoding)\n"
           "  66  the body file or the attachment cannot be opened\n"
           "  67  a recipient was refused for good: nobody was sent the mail\n"
           "  68  the host cannot be found\n"
           "  69  the server refused for good, or TLS or the login cannot be had\n"
           "  70  an internal failure\n"
           "  73  a setup session could not write the settings file\n"
           "  74  a file could not be read whole\n"
           "  75  try again later: no connection, time-out, or a 4xx reply (after the whole\n"
           "      message: the server may have it; see stderr)\n"
           "  76  the mail was accepted but QUIT failed: do not send it again\n"
           "  77  the server refused the login, or the OAuth2 sign-in was declined or revoked\n"
           "  78  the settings are incomplete or cannot be used\n"
           "\n"
           "See quillo(1) and quillo.ini(5).\n";
}

std::string VersionText() {
    return "quillo " QUILLO_VERSION "\n" + TlsLibraryVersion() + "\n";
}

} // namespace quillo

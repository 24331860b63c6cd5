/*
 * Builds the texts printed for the help and version options, and recognises those options.
 * HelpText joins the usage lines, the other ways to start, a short description, the settings path
 * and the exit-status table, translating each catalog text when it is called. VersionText names
 * the program's build and the TLS library's.
 */
#include "app/Help.h"

#include "net/TlsChannel.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"

namespace quillo {

// Both lines end in a newline, so HelpText can append the next form straight after this text.
const char* const UsageText = "usage: quillo recipient subject body [attachment]\n"
                              "       quillo recipient subject -f=file [attachment]\n";

// Exact matches only: "-H", "-help" and "--HELP" are not help options.
bool IsHelpOption(std::string_view Item) {
    return Item == "--help" || Item == "-h";
}

bool IsVersionOption(std::string_view Item) {
    return Item == "--version" || Item == "-V";
}

namespace {

// One line each, so that a changed status changes one text of the catalog.
const char* const ExitStatusLines[] = {
    N_("   0  the mail was accepted (or a setup session ended)"),
    N_("  64  not 3 or 4 arguments, or -f apart from its file name"),
    N_("  65  a value or a file was refused before sending (address, size, encoding)"),
    N_("  66  the body file or the attachment cannot be opened"),
    N_("  67  a recipient was refused for good: nobody was sent the mail"),
    N_("  68  the host cannot be found"),
    N_("  69  the server refused for good, or TLS or the login cannot be had"),
    N_("  70  an internal failure"),
    N_("  73  a setup session could not write the settings file"),
    N_("  74  a file could not be read whole"),
    N_("  75  try again later: no connection, time-out, or a 4xx reply (after the whole\n"
       "      message: the server may have it; see stderr)"),
    N_("  76  the mail was accepted but QUIT failed: do not send it again"),
    N_("  77  the server refused the login, or the OAuth2 sign-in was declined or revoked"),
    N_("  78  the settings are incomplete or cannot be used"),
};

} // namespace

// Each status line is translated on its own and then ended with a newline, and IniPath is shown in
// native form through NativePath.
std::string HelpText(const std::string& IniPath) {
    std::string statuses;
    for (const char* line : ExitStatusLines)
        statuses += std::string(Tr(line)) + "\n";
    return std::string(UsageText) + "       quillo             " + Tr("(the setup window)") + "\n" +
           "       quillo --login     " + Tr("(signs in the account for auth=oauth2)") +
           "\n"
           "       quillo --help | --version\n"
           "\n" +
           Tr("Sends one plain-text mail through the SMTP server named in the settings.\n"
              "-f=file takes the body from a file (-f=- from standard input).\n") +
           "\n" + Format(Tr("settings: %s\n"), {NativePath(IniPath)}) + "\n" + Tr("exit status:") +
           "\n" + statuses + "\n" + Tr("See quillo(1) and quillo.ini(5).\n");
}

// QUILLO_VERSION is joined to "quillo " by literal concatenation, so it must expand to a string
// literal.
std::string VersionText() {
    return "quillo " QUILLO_VERSION "\n" + TlsLibraryVersion() + "\n";
}

} // namespace quillo

// Runs the quillo program in a child process, with its settings folder in a temporary folder,
// no display, and a bounded time.
#pragma once

#include "support/TempDir.h"

#include <string>
#include <vector>

namespace quillo::test {

struct ProgramResult {
    int Status = -1; // exit status; -1 when it did not exit normally in time
    std::string Stderr;
    std::string Stdout;
};

// How a run is started beyond its arguments.
struct RunOptions {
    std::vector<std::string> Env; // further NAME=value entries
    // Written to the program's standard input through a pipe, then closed; without it the
    // standard input is /dev/null.
    bool Pipe = false;
    std::string Stdin;
    int TimeLimitMs = 15000;
    // QUILLO_HOME instead of the home folder (which stays the current directory).
    std::string QuilloHome;
    // Standard error is a pipe whose reader has gone; Stderr stays empty.
    bool StderrWithoutReader = false;
    // Standard descriptors (0, 1, 2) closed before the program starts.
    std::vector<int> Closed;
    // RLIMIT_FSIZE in bytes, a full disk for files that would grow past it; -1 for none.
    long FileSizeLimit = -1;
    // RLIMIT_AS in bytes, the most memory the program may map; -1 for none.
    long AddressSpaceLimit = -1;
    // No QUILLO_HOME at all: the program finds its settings as an installed copy does.
    bool NoQuilloHome = false;
    // Another copy of the program to start instead of the one built.
    std::string Program;
    // The Linux build under C.UTF-8 even when another build is under test: what that one must
    // send too.
    bool LinuxBuild = false;
    // The current folder instead of the home folder.
    std::string CurrentFolder;
    // Run as this user and group when the tests run as root (a normal user's start).
    long Uid = -1;
    long Gid = -1;
};

// argv[1..] = Args; QUILLO_HOME = Home; the current directory is Home.
ProgramResult RunQuillo(const std::vector<std::string>& Args, const TempDir& Home,
                        int TimeLimitMs = 15000);
ProgramResult RunQuillo(const std::vector<std::string>& Args, const TempDir& Home,
                        const RunOptions& Options);

// Text as the program under test writes and reads it (log lines, settings, body files): UTF-8,
// or the code page named by QUILLO_TEST_CODEPAGE (the Windows program under a Japanese
// locale uses CP932).
// Its standard error comes back as UTF-8 either way.
std::string ProgramText(const std::string& Utf8);

// Utf8 in the named charset (iconv's names: "CP932", "EUC-JP", "UTF-16LE").
std::string InCharset(const std::string& Utf8, const char* Charset);
// True when another build than the Linux one is under test (QUILLO_TEST_RUNNER, quillo.exe
// under Wine).
bool OtherBuild();
// Path as the program under test is given it: Z:\tmp\x for Wine, as it stands for Linux.
std::string PathForProgram(const std::string& Path);

// A quillo.ini with the settings as given, errdlg and port as integers.
struct Settings {
    std::string Host = "127.0.0.1";
    std::string User = "client.example";
    std::string Address = "taro@example.com";
    std::string Name = "Taro Yamada";
    std::string Bcc = "keep@example.com";
    std::string ErrDlg = "1";
    int Port = 25;
    std::string Extra; // further lines of the section
};
void WriteSettings(const TempDir& Home, const Settings& S);

} // namespace quillo::test

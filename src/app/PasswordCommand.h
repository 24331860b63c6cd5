// A password helper run as a child (keyring lookup, OAuth2 token helper): its output is the
// secret. It runs under a time limit, and its output is read only up to a limit, so a helper
// that hangs, never ends or leaves a child behind cannot hold the program.
#pragma once

#include "platform/Secret.h"

#include <cstddef>
#include <string>

namespace quillo {

struct TCommandRun {
    enum class TEnd {
        Exited,    // the command ended by itself; Status is its exit status
        Signalled, // a signal ended it; Status is the signal
        TimedOut,  // still running at the limit: its process group was ended
        TooMuch,   // wrote more than the output limit: its process group was ended
        NotRun,    // it could not be started; Why says why
    };
    TEnd End = TEnd::NotRun;
    int Status = -1;
    TSecret Output; // standard output, up to the limit
    std::string Why;
};

// Runs Command with /bin/sh -c in a process group of its own, standard output read into
// Output until it closes and the shell has ended. TimeoutMs of 0 means no limit. Standard
// input and error are the program's own; on a terminal the command has it while it runs, so
// a helper can ask for a passphrase.
TCommandRun RunPasswordHelper(const std::string& Command, int TimeoutMs, std::size_t OutputLimit);

} // namespace quillo

// The dry run: with QUILLO_DRY_RUN=1 a send run assembles the mail as it would send it and
// prints it instead of connecting, so a mail can be checked before it goes out.
#pragma once

#include "platform/FileIo.h"
#include "smtp/Nmsmtp.h"

#include <string>

namespace quillo {

// True when the environment asks for a dry run (QUILLO_DRY_RUN is exactly "1").
bool DryRunRequested();

// Writes to Fd what the client would send for its prepared message (PrepareMail): each
// envelope command followed by CR LF, one empty line, then the bytes that would follow DATA
// (without the end-of-data line), written as they are produced, as a send writes them. False
// when the output cannot be written; a source that cannot be read whole raises as in a send.
bool WriteDryRun(TNMSMTP& Client, TFileId Fd);

} // namespace quillo

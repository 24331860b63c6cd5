/*
 * Decides from the environment whether a run is a dry run, and writes a prepared message to a file
 * id: the envelope commands, an empty line, then the DATA bytes pushed through a forwarding
 * stream.
 */
#include "app/DryRun.h"

#include "platform/FileIo.h"

#include <cstdlib>
#include <cstring>

namespace quillo {

bool DryRunRequested() {
    const char* value = std::getenv("QUILLO_DRY_RUN");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool WriteDryRun(TNMSMTP& Client, TFileId Fd) {
    std::string head;
    for (const std::string& command : Client.EnvelopeCommands())
        head += command + "\r\n";
    head += "\r\n";
    if (!WriteAll(Fd, head)) return false;
    // The same bytes SendMail writes after DATA, by the same road.
    bool failed = false;
    TForwardStream out([&](const char* Data, std::size_t Length) {
        if (!WriteAll(Fd, std::string_view(Data, Length))) {
            failed = true;
            throw EStreamError("Stream write error");
        }
    });
    try {
        Client.WriteData(out);
    } catch (const EStreamError&) {
        // Only a write failure flagged here means false; any other EStreamError comes from
        // producing the message and is rethrown as a send would see it.
        if (failed) return false;
        throw;
    }
    return true;
}

} // namespace quillo

#include "app/DryRun.h"

#include "platform/FileIo.h"

#include <cstdlib>
#include <cstring>

namespace quillo {

bool DryRunRequested() {
    const char* value = std::getenv("QUILLO_DRY_RUN");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool WriteDryRun(const TNMSMTP& Client, int Fd) {
    std::string head;
    for (const std::string& command : Client.EnvelopeCommands())
        head += command + "\r\n";
    // The same bytes SendMail writes after DATA: the header lines, two line ends, the body.
    head += "\r\n" + Client.FinalHeader.Text() + "\r\n\r\n";
    const TMemoryStream& body = Client.BodyStream;
    return WriteAll(Fd, head) &&
           WriteAll(Fd, std::string_view(body.Memory(), static_cast<std::size_t>(body.Size())));
}

} // namespace quillo

#include "app/DryRun.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quillo {

namespace {

bool WriteAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::write(Fd, Data, Size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Data += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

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
    return WriteAll(Fd, head.data(), head.size()) &&
           WriteAll(Fd, body.Memory(), static_cast<std::size_t>(body.Size()));
}

} // namespace quillo

#include "app/CommandLine.h"

#include "platform/Exceptions.h"
#include "platform/FileStream.h"

#include <sys/stat.h>

namespace quillo {

std::vector<std::string> CommandLineItems(int argc, const char* const* argv) {
    std::vector<std::string> items;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && *argv[i]) items.emplace_back(argv[i]);
    return items;
}

std::string MakeCrLf(std::string_view Text, const TCodePage& Cp) {
    std::string out;
    out.reserve(Text.size() + Text.size() / 32 + 2);
    std::size_t pos = 0;
    while (pos < Text.size()) {
        const char c = Text[pos];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            pos += (c == '\r' && pos + 1 < Text.size() && Text[pos + 1] == '\n') ? 2 : 1;
            continue;
        }
        const std::size_t n = CharLength(Text, pos, Cp);
        out.append(Text.substr(pos, n));
        pos += n;
    }
    return out;
}

std::string BodyText(const std::string& Argument, const TCodePage& Cp, std::uint64_t MaxSize) {
    if (Argument.compare(0, 3, "-f=") != 0) return MakeCrLf(Argument, Cp) + "\r\n";

    // The name is never cut, however long it is.
    TFileStream file(Argument.substr(3), fmOpenRead | fmShareDenyWrite);
    return MakeCrLf(ReadSource(file, MaxSize), Cp);
}

bool PathExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0;
}

} // namespace quillo

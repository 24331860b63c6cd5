#include "app/CommandLine.h"

#include "platform/Exceptions.h"
#include "platform/FileIo.h"
#include "platform/FileStream.h"

#include <cerrno>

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
            pos += (c == '\r' && pos + 1 < Text.size() && Text[pos + 1] == '\n') ? 2u : 1u;
            continue;
        }
        const std::size_t n = CharLength(Text, pos, Cp);
        out.append(Text.substr(pos, n));
        pos += n;
    }
    return out;
}

namespace {

// A UTF-8 byte-order mark says nothing about the text; sent, it would show as GETA MARK.
// (Its bytes can never start CP932 text either.)
std::string_view WithoutBom(std::string_view Text) {
    return Text.starts_with("\xEF\xBB\xBF") ? Text.substr(3) : Text;
}

// Standard input to its end, as a body file is read.
std::string StandardInput(std::uint64_t MaxSize) {
    std::string text;
    switch (ReadToEnd(StdinFile(), text, MaxSize)) {
    case TReadEnd::Eof:
        break;
    case TReadEnd::Limit:
        throw ETooLarge("Standard input is larger than " + std::to_string(MaxSize) +
                        " bytes (max_size)");
    case TReadEnd::Failed:
        throw EReadError("Standard input cannot be read: " + ErrorText(errno));
    }
    return text;
}

} // namespace

std::string BodyText(const std::string& Argument, const TCodePage& Cp, std::uint64_t MaxSize) {
    if (!NamesBodyFile(Argument)) return MakeCrLf(WithoutBom(Argument), Cp) + "\r\n";

    // The name is never cut, however long it is. "-" is standard input; a file of that name
    // is still reachable as "./-".
    const std::string name = Argument.substr(3);
    if (name == "-") return MakeCrLf(WithoutBom(StandardInput(MaxSize)), Cp);
    TFileStream file(name, fmOpenRead | fmShareDenyWrite);
    return MakeCrLf(WithoutBom(ReadSource(file, MaxSize)), Cp);
}

bool NamesBodyFile(const std::string& Argument) {
    return Argument.compare(0, 3, "-f=") == 0;
}

std::string BodyBytes(const std::string& Argument, std::uint64_t MaxSize, bool& Bom) {
    std::string bytes;
    if (!NamesBodyFile(Argument)) {
        bytes = Argument;
    } else if (Argument == "-f=-") {
        bytes = StandardInput(MaxSize);
    } else {
        TFileStream file(Argument.substr(3), fmOpenRead | fmShareDenyWrite);
        bytes = ReadSource(file, MaxSize);
    }
    // An argument is text already; a file or standard input may be UTF-16 (Notepad's
    // "Unicode"), made UTF-8 here.
    if (!NamesBodyFile(Argument)) {
        Bom = WithoutBom(bytes).size() != bytes.size();
        if (Bom) bytes.erase(0, 3);
    } else {
        Bom = TakeTextMark(bytes) != TTextMark::None;
    }
    return bytes;
}

bool PathExists(const std::string& Path) {
    TFileInfo info;
    return PathInfoOf(Path, info);
}

} // namespace quillo

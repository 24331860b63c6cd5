// The command line and the body text of a run.
#pragma once

#include "platform/CodePage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// The arguments of a run: argv[1..] as the caller split them. An empty item is dropped, as an
// empty quoted argument disappears from a command line that the program splits itself.
std::vector<std::string> CommandLineItems(int argc, const char* const* argv);

// Every CR LF, lone CR and lone LF made CR LF. The text is walked character by character in
// the code page, so the second byte of a double-byte character is never taken for a break.
std::string MakeCrLf(std::string_view Text, const TCodePage& Cp = SystemCodePage());

// Largest body file or attachment taken when the settings name no other (max_size).
inline constexpr std::uint64_t DefaultMaxSourceSize = std::uint64_t{1} << 30;

// The body text for the third argument: with the prefix "-f=" (compared exactly), the whole
// content of the file named by the rest, with CR LF line ends; otherwise the argument with
// CR LF line ends, followed by CR LF. The file is opened for reading and shared with readers
// only (a writer holding an exclusive lock makes it fail), and read as ReadSource reads it:
// to its end, at most MaxSize bytes. A file that cannot be opened raises EFOpenError with the
// platform's message; one over MaxSize raises ETooLarge, one that shrinks EReadError.
std::string BodyText(const std::string& Argument, const TCodePage& Cp = SystemCodePage(),
                     std::uint64_t MaxSize = DefaultMaxSourceSize);

// True when the third argument names a body file ("-f=", compared exactly).
bool NamesBodyFile(const std::string& Argument);
// The body's bytes as BodyText reads them, before the line ends are made CR LF (and without
// the CR LF an inline body gets). A leading UTF-8 byte-order mark is dropped, and a file's (or
// standard input's) UTF-16 text with its mark is made UTF-8; Bom tells whether there was one.
std::string BodyBytes(const std::string& Argument, std::uint64_t MaxSize, bool& Bom);

// True when Path names an existing entry of the file system, file or directory.
bool PathExists(const std::string& Path);

} // namespace quillo

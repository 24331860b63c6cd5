// Mail addresses as they go into the envelope commands (MAIL FROM, RCPT TO).
#pragma once

#include <string>
#include <string_view>

namespace quillo {

// The bare address of a recipient entry: the text between "<" and ">" when there is a "<";
// otherwise the field after a "prefix:" (a colon inside an address literal such as
// "[IPv6:2001:db8::1]" is part of the address, not a prefix); otherwise the entry itself.
// Nothing is trimmed.
std::string ExtractAddressOf(std::string_view Entry);

// Why Address cannot stand between "<" and ">" in a command line, or an empty text when it
// can: a "<", ">", blank or control character would end the path early or smuggle
// parameters or commands in.
std::string AddressFault(std::string_view Address);

} // namespace quillo

// Mail addresses as they go into the envelope commands (MAIL FROM, RCPT TO).
#pragma once

#include <cstddef>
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

// The longest address MAIL FROM or RCPT TO carries between "<" and ">", so that the command
// line stays within one transport write.
inline constexpr std::size_t MaxPathLength = 65000;

// True when Value holds a CR, LF or NUL, any of which would end a command or header line early
// or start another.
bool HoldsLineBreakOrNul(std::string_view Value);

// What keeps a value out of the envelope.
enum class TEnvelopeFault {
    None,
    LineBreakOrNul, // in the value as given
    Character,      // in the address: Why says which (AddressFault)
    TooLong,        // the address is longer than MaxPathLength
};
struct TEnvelopeCheck {
    TEnvelopeFault Fault = TEnvelopeFault::None;
    std::string Why;
};

// Why Value, whose address Address would stand between "<" and ">" of MAIL FROM or RCPT TO,
// could never be sent; the first fault found, in the order of TEnvelopeFault.
TEnvelopeCheck EnvelopeFaults(std::string_view Value, std::string_view Address);

} // namespace quillo

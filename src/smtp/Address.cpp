/*
 * Takes the bare address out of a recipient entry and checks whether that address may stand inside
 * the angle brackets of MAIL FROM or RCPT TO. FindOutsideLiteral skips colons inside "[...]", so
 * an IPv6 literal is not split at its colons. EnvelopeFaults reports the first fault it finds: a
 * line break or NUL in the value, then a bad character, then the length.
 */
#include "smtp/Address.h"

#include <utility>

namespace quillo {

namespace {

// Position of the first Delimiter at or after From that is not inside "[...]".
std::size_t FindOutsideLiteral(std::string_view Text, char Delimiter, std::size_t From = 0) {
    // Brackets do not nest: any "]" ends the literal.
    bool inLiteral = false;
    for (std::size_t i = From; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '[')
            inLiteral = true;
        else if (c == ']')
            inLiteral = false;
        else if (c == Delimiter && !inLiteral)
            return i;
    }
    return std::string_view::npos;
}

} // namespace

std::string ExtractAddressOf(std::string_view Entry) {
    if (const std::size_t open = Entry.find('<'); open != std::string_view::npos) {
        // The field after the first "<" (up to a second one), then up to its first ">".
        std::string_view field = Entry.substr(open + 1);
        field = field.substr(0, field.find('<'));
        return std::string(field.substr(0, field.find('>')));
    }
    if (const std::size_t colon = FindOutsideLiteral(Entry, ':'); colon != std::string_view::npos) {
        // For example, "SMTP:[IPv6:2001:db8::1]" gives "[IPv6:2001:db8::1]", and "a:b:c" gives
        // "b".
        const std::size_t next = FindOutsideLiteral(Entry, ':', colon + 1);
        const std::size_t end = next == std::string_view::npos ? Entry.size() : next;
        return std::string(Entry.substr(colon + 1, end - colon - 1));
    }
    return std::string(Entry);
}

std::string AddressFault(std::string_view Address) {
    for (const char c : Address) {
        const auto b = static_cast<unsigned char>(c);
        // Characters are checked from left to right, so the first offending character decides the
        // message.
        if (c == '<' || c == '>') return "holds a \"<\" or \">\"";
        if (c == ' ') return "holds a blank";
        if (b < 0x20 || b == 0x7F) return "holds a control character";
    }
    return {};
}

bool HoldsLineBreakOrNul(std::string_view Value) {
    // The explicit length 3 is needed to put the NUL into the set; the literal alone would stop
    // before it.
    return Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

TEnvelopeCheck EnvelopeFaults(std::string_view Value, std::string_view Address) {
    if (HoldsLineBreakOrNul(Value)) return {TEnvelopeFault::LineBreakOrNul, {}};
    if (std::string why = AddressFault(Address); !why.empty())
        return {TEnvelopeFault::Character, std::move(why)};
    // The length is checked last, so an overlong address that also holds a blank is reported as
    // Character.
    if (Address.size() > MaxPathLength) return {TEnvelopeFault::TooLong, {}};
    return {};
}

} // namespace quillo

/*
 * Encodes bytes as standard padded base64 and appends it to the caller's string: each full 3-byte
 * group gives four digits, and a 1- or 2-byte tail gives two or three digits plus "=".
 */
#include "platform/Base64.h"

namespace quillo {

void AppendBase64(std::string_view Raw, std::string& Out) {
    const char* const Digits = Base64Alphabet;
    std::size_t i = 0;
    auto B = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(Raw[k]));
    };
    for (; i + 3 <= Raw.size(); i += 3) {
        const unsigned v = B(i) << 16 | B(i + 1) << 8 | B(i + 2);
        Out += Digits[v >> 18];
        Out += Digits[(v >> 12) & 63];
        Out += Digits[(v >> 6) & 63];
        Out += Digits[v & 63];
    }
    // Example: "M" gives v = 0x4D0000 and appends "TQ=="; "Ma" gives v = 0x4D6100 and "TWE=". An
    // empty Raw appends nothing.
    if (const std::size_t rest = Raw.size() - i; rest > 0) {
        const unsigned v = B(i) << 16 | (rest == 2 ? B(i + 1) << 8 : 0);
        Out += Digits[v >> 18];
        Out += Digits[(v >> 12) & 63];
        Out += rest == 2 ? Digits[(v >> 6) & 63] : '=';
        Out += '=';
    }
}

} // namespace quillo

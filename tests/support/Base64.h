// Reference encodings of attachment lines, written differently from the encoder (a bit
// accumulator that emits six bits at a time), to check its output against.
#pragma once

#include <string>
#include <string_view>

namespace quillo::test {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kUuAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

// Bytes in the alphabet, six bits a character; Pad fills to whole groups of four with "=".
inline std::string ReferenceEncode(std::string_view Bytes, std::string_view Alphabet, bool Pad) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (const char c : Bytes) {
        acc = (acc << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += Alphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0) out += Alphabet[(acc << (6 - bits)) & 63];
    while (Pad && out.size() % 4 != 0)
        out += '=';
    return out;
}

// The base64 lines of an attachment: 45 source bytes to a line, each ending in CR LF.
inline std::string Base64Lines(std::string_view Bytes) {
    std::string out;
    for (std::size_t at = 0; at < Bytes.size(); at += 45)
        out += ReferenceEncode(Bytes.substr(at, 45), kBase64Alphabet, true) + "\r\n";
    return out;
}

// The uuencoded lines: a length character, 45 source bytes to a line, then the "`" line.
// Lines are as encoded, before any dot doubling.
inline std::string UuLines(std::string_view Bytes) {
    std::string out;
    for (std::size_t at = 0; at < Bytes.size(); at += 45) {
        const std::string_view chunk = Bytes.substr(at, 45);
        out += kUuAlphabet[chunk.size()];
        out += ReferenceEncode(chunk, kUuAlphabet, false) + "\r\n";
    }
    return out + "`\r\n";
}

} // namespace quillo::test

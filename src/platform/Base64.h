// Plain base64 of short texts (encoded words in header lines). The attachment encoder has
// its own line-at-a-time kernels in codec, built on the same alphabet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo {

inline constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Length of the base64 text of RawLength bytes, padding included.
constexpr std::size_t Base64Length(std::size_t RawLength) {
    return (RawLength + 2) / 3 * 4;
}

// Appends the base64 of Raw to Out, padded with "=" to a multiple of four characters.
void AppendBase64(std::string_view Raw, std::string& Out);

} // namespace quillo

// SHA-256 of a short text: the PKCE code challenge. The program links no crypto library, and
// loading one for 32 bytes of hash would cost more than these few lines.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillo {

std::array<std::uint8_t, 32> Sha256(std::string_view Data);

} // namespace quillo

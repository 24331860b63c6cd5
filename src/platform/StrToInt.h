// The platform's integer conversion, as the settings dialogs use it for a typed number.
#pragma once

#include <optional>
#include <string_view>

namespace quillo {

// Blanks, then an optional sign, then decimal digits or hexadecimal digits after "$", "x" or
// "0x" (either case). Nothing may follow the digits, and the value must fit a 32-bit signed
// integer. Nothing when the text is not such a number.
std::optional<int> TryStrToInt(std::string_view S);

// As TryStrToInt; raises EConvertError "'S' は整数ではありません" (in the system code page,
// with S as given) when the text is not an integer.
int StrToInt(std::string_view S);

} // namespace quillo

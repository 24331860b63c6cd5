/*
 * Parses a 32-bit integer from decimal or hexadecimal text, giving nothing, or raising
 * EConvertError, for any text that is not wholly a number in range.
 */
#include "platform/StrToInt.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <string>

namespace quillo {

namespace {

int DigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

} // namespace

std::optional<int> TryStrToInt(std::string_view S) {
    std::size_t i = 0;
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
    int base = 10;
    // After the sign, hexadecimal is marked by a lone "$", "x" or "X", or by "0x" or "0X".
    if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A text with no digits after the blanks, sign and prefix (" ", "-", "$") is not a number, and
    // trailing blanks fail the digit check.
    if (i == S.size()) return std::nullopt;
    // One past the largest magnitude, so that the most negative value fits.
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; i < S.size(); ++i) {
        const int d = DigitValue(S[i]);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
        // Accumulation stops just past 2^31, so "-2147483648" gives the most negative int while
        // "2147483648" is rejected below.
        if (value > limit) return std::nullopt;
    }
    if (negative) return static_cast<int>(-value);
    if (value == limit) return std::nullopt;
    return static_cast<int>(value);
}

int StrToInt(std::string_view S) {
    if (const auto value = TryStrToInt(S)) return *value;
    throw EConvertError(FromUtf8("'") + std::string(S) + FromUtf8("' は整数ではありません"));
}

} // namespace quillo

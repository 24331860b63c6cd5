/*
 * Tests StrToInt and TryStrToInt against one table of texts. TryStrToInt gives the value or
 * nothing, and StrToInt must agree by returning the same value or throwing EConvertError. A
 * further test checks that the error message quotes the text as given inside code-page text.
 */
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace quillo;

namespace {

struct Case {
    const char* Text;
    std::optional<int> Value;
};

// Accepted are leading spaces, one sign, and decimal digits or hex digits after $, x, X or 0x,
// within the 32-bit range, -2147483648 and -0x80000000 included. Rejected are tabs, trailing or
// inner spaces, hex without a prefix, a sign after the prefix, values past the range and
// full-width digits.
const Case Cases[] = {
    {"587", 587},
    {" 587", 587},
    {"   +25", 25},
    {"-1", -1},
    {"0", 0},
    {"0065536", 65536},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"$1F", 31},
    {"x1f", 31},
    {"X1F", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {"-$10", -16},
    {" +0x7FFFFFFF", 2147483647},
    {"-0x80000000", INT32_MIN},
    // Not integers.
    {"", std::nullopt},
    {" ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"abc", std::nullopt},
    {"587 ", std::nullopt},
    {"58 7", std::nullopt},
    {"\t587", std::nullopt},
    {"5.0", std::nullopt},
    {"1e3", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"$-1", std::nullopt},
    {"0x 1", std::nullopt},
    {"1F", std::nullopt},
    {"$G", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"0x80000000", std::nullopt},
    {"$FFFFFFFF", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"０", std::nullopt},
};

} // namespace

TEST(StrToInt, Table) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::string("text '") + c.Text + "'");
        EXPECT_EQ(TryStrToInt(c.Text), c.Value);
        if (c.Value) {
            EXPECT_EQ(StrToInt(c.Text), *c.Value);
        } else {
            EXPECT_THROW(StrToInt(c.Text), EConvertError);
        }
    }
}

TEST(StrToInt, NulInsideIsNotANumber) {
    // The length counts the NUL, so digits followed by it are not a number.
    EXPECT_EQ(TryStrToInt(std::string("25\0", 3)), std::nullopt);
}

TEST(StrToInt, MessageQuotesTheTextInTheCodePage) {
    try {
        StrToInt("abc");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), FromUtf8("'abc' は整数ではありません"));
    }
    // The text goes in as given, whatever its bytes.
    try {
        StrToInt(std::string("\x82\xa0", 2));
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), FromUtf8("'") + "\x82\xa0" + FromUtf8("' は整数ではありません"));
    }
}

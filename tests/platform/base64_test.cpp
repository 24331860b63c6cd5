/*
 * Checks that AppendBase64 appends the known encoding of each case, covering every padding length
 * and zero and high bytes, and that Base64Length predicts each encoded length.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace quillo {
namespace {

TEST(Base64, PaddingAndEveryByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0u\0p", 4), "AHUAcA=="},
        {"\xff\xfe", "//4="},
    };
    for (const auto& [in, out] : cases) {
        // Starting from "x" shows the encoding is appended after existing text, not written over
        // it.
        std::string text = "x";
        AppendBase64(in, text);
        EXPECT_EQ(text, "x" + out) << in;
        // Four characters per started group of three bytes: "foob" is 4 bytes, two groups, 8
        // characters.
        EXPECT_EQ(Base64Length(in.size()), out.size()) << in;
    }
}

} // namespace
} // namespace quillo

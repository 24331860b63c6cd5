// The PKCE challenge's hash against the standard's test vectors, over the block boundaries.
#include "app/Sha256.h"

#include <gtest/gtest.h>
#include <string>

namespace quillo {
namespace {

std::string Hex(const std::array<std::uint8_t, 32>& Digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : Digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    for (const Case& c : {
             Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             // 56 bytes: the length no longer fits the first block.
             Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             Case{std::string(1000000, 'a'),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
         })
        EXPECT_EQ(Hex(Sha256(c.input)), c.digest) << c.input.size();
}

} // namespace
} // namespace quillo

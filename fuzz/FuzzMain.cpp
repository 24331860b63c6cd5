// One libFuzzer target: QUILLO_FUZZ_CHECK names the check it runs.
#include "Checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // A violation escapes as an exception: libFuzzer reports it as a crash with the input.
    quillo::fuzz::QUILLO_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(Data), Size));
    return 0;
}

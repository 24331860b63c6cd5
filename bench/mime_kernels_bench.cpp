// Throughput of each base64 kernel this processor runs, on 64 MiB in memory: what the SSSE3
// and AVX2 kernels buy over the portable one, natively and in the Windows build.
#include "codec/Nmuue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quillo;

int main() {
    const std::size_t lines = (std::size_t{64} << 20) / 45;
    std::vector<unsigned char> in(lines * 45 + 8);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    std::vector<char> out(lines * 62 + 64);
    const char* names[] = {"portable", "ssse3", "avx2"};
    for (int k = mkPortable; k <= BestMimeKernel(); ++k) {
        double best = 1e9;
        for (int round = 0; round < 7; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            EncodeMimeLines(static_cast<TMimeKernel>(k), in.data(), lines, out.data());
            best = std::min(
                best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("%-9s best of 7: %6.0f MB/s\n", names[k],
                    static_cast<double>(lines * 45) / best / 1e6);
    }
    return 0;
}

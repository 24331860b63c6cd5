#!/usr/bin/env bash
# The base64 kernels natively and in the Windows build under Wine (64 MiB in memory, best of
# seven): whether the AVX2 kernel earns its place in quillo.exe.
#   bench/windows_kernels.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_TESTS=OFF >/dev/null
cmake --build build-bench --target codec platform -j2 >/dev/null
cmake --preset windows >/dev/null
cmake --build build-windows --target codec platform -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O3 -DNDEBUG -Isrc bench/mime_kernels_bench.cpp build-bench/src/codec/libcodec.a \
  build-bench/src/platform/libplatform.a -o "$work/kernels"
x86_64-w64-mingw32-g++-posix -std=c++20 -O3 -DNDEBUG -Wa,-muse-unaligned-vector-move -Isrc \
  bench/mime_kernels_bench.cpp build-windows/src/codec/libcodec.a \
  build-windows/src/platform/libplatform.a -static -ladvapi32 -lbcrypt -lshell32 \
  -o "$work/kernels.exe"
echo "Linux:"
"$work/kernels"
echo "Windows build under Wine:"
WINEDEBUG=-all wine "$work/kernels.exe" 2>/dev/null

#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   build/native  g++ with tests and benchmarks
#   build/asan    the same tests under AddressSanitizer and UBSan
#   build/tsan    the threaded tests under ThreadSanitizer
#   build/win32   the 32-bit Windows build, tests run through Wine
#   build/fuzz    clang's libFuzzer targets, each run over a fixed number of
#                 inputs from a fixed seed
# Exits non-zero on the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
vx_ensure_packages

jobs=$(nproc)
configure() {  # configure <tree> <cmake args...>
  echo "=== $1"
  cmake -S . -B "build/$1" -G Ninja "${@:2}" >/dev/null
}
tree() {  # tree <tree> <cmake args...>: configure and build everything
  configure "$@"
  cmake --build "build/$1" -j "$jobs"
}

tree native
ctest --test-dir build/native -j "$jobs" --output-on-failure

tree asan -DVX_SANITIZE=address,undefined -DVX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

tree tsan -DVX_SANITIZE=thread -DVX_BENCH=OFF
ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L threads

tree win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DVX_BENCH=OFF
# Under heavy parallel load Wine itself now and then crashes while a test
# program exits, after the program has reported its result; such a test is
# run once more. A test that fails on its own fails both runs.
ctest --test-dir build/win32 -j "$jobs" --output-on-failure --repeat until-pass:2
scripts/check-pe-imports.sh build/win32

configure fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVX_FUZZ=ON \
  -DVX_SANITIZE=address,undefined -DVX_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target container_fuzz decoder_fuzz
build/fuzz/codec/format/container_fuzz -seed=1 -runs=300000 -max_len=65536 -malloc_limit_mb=64
# The stand-in ZEP decoder, from a fresh corpus of one small sample (two bytes
# of output size, then the file).
cmake --build build/fuzz -j "$jobs" --target zep_decoder_fuzz
rm -rf build/fuzz/zep-corpus && mkdir -p build/fuzz/zep-corpus
build/native/tools/zep_samples palette_color.png build/fuzz/zep-seed.zep >/dev/null
{ printf '\x10\x0c'; cat build/fuzz/zep-seed.zep; } > build/fuzz/zep-corpus/seed
build/fuzz/platform/zepdec/zep_decoder_fuzz -seed=1 -runs=200000 -max_len=4096 -malloc_limit_mb=64 \
  build/fuzz/zep-corpus
build/fuzz/codec/engine/decoder_fuzz -seed=1 -runs=1000 -max_len=512 -len_control=0 -malloc_limit_mb=256

echo "All tests passed."

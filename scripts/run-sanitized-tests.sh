#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/ and runs the test suite there, all but one exhaustive table:
# TargetMachinesTest.UnsupportedCombinationsEndInFatalText starts the sanitized
# test program afresh for each of its death cases and would take most of the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELTO_SANITIZE=ON >/dev/null
cmake --build "$root/build-sanitize"
# LLVM's prebuilt allocator writes into memory that the instrumented inline
# parts of its headers poison, and damaged inputs ask for allocations too large
# to make, which must reach the library's own handling instead of ending the run.
# Leak checking is off: LLD leaks what its driver holds on every failed link,
# and LLVM's libraries keep no frame pointers to tell those leaks apart.
export ASAN_OPTIONS=allow_user_poisoning=0:allocator_may_return_null=1:detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-22/bin/llvm-symbolizer
cd "$root/build-sanitize"
ctest --output-on-failure -j "$(nproc)" \
  -E '^TargetMachinesTest\.UnsupportedCombinationsEndInFatalText$'

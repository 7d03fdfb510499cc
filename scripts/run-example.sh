#!/usr/bin/env bash
# Builds the library and the example host, runs the host (which writes its
# kernel object to build/example), then links that object into a program with
# the system C compiler, runs it and shows its debug information; its sinPow
# object goes into a second program, linked with SLEEF.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target zelto-host
out="$root/build/example"
mkdir -p "$out"
"$root/build/examples/zelto-host" "$out"
cc "$root/examples/run-kernel.c" "$out/kernel.o" -o "$out/kernel"
"$out/kernel"
cc "$root/examples/run-sleef.c" "$out/sleef.o" -lsleef -o "$out/sleef"
"$out/sleef"
# The kernel's body under its debug name behind the exported symbol, and its
# lines: only line tables are kept, so a debugger finds the body that way.
/usr/lib/llvm-22/bin/llvm-nm "$out/kernel" | grep -E ' (T kernel|t sum_of_)'
/usr/lib/llvm-22/bin/llvm-dwarfdump --debug-line "$out/kernel" |
  grep -A14 '^Address'


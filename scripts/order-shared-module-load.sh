#!/usr/bin/env bash
# Writes cmake/shared-module-load.order, the functions of the library that the
# first zelto_GetSharedModule of a process runs, which the link lays out side
# by side. Rerun it after a change of LLVM or of the loading code, on a build
# of the library (build/ by default); it needs valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Valgrind 3.19 cannot read the debug information that clang 22 writes.
for file in libzelto-llvm-23.so bench/zelto-bench-shared-module-load; do
  /usr/lib/llvm-22/bin/llvm-objcopy --strip-debug "$build/$file" \
    "$work/$(basename "$file")"
done
library=$work/libzelto-llvm-23.so
# The benchmark's child loads the library and makes a context, then calls
# zelto_GetSharedModule once; only that call is profiled.
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/profile" \
  --toggle-collect=_ZN18ZeltoCustomContext15getSharedModuleEv \
  "$work/zelto-bench-shared-module-load" --child "$library" >/dev/null 2>&1

{
  echo "# The library's functions that the first zelto_GetSharedModule of a"
  echo "# process runs, written by scripts/order-shared-module-load.sh."
  callgrind_annotate --threshold=100 "$work/profile" |
    sed -n "s|.*:\([^ ]*\) \[$library\]\$|\1|p" | LC_ALL=C sort -u
} >"$root/cmake/shared-module-load.order"

#!/usr/bin/env bash
# Links one pair 1,000 times in one process and prints how much resident
# memory grew between link 100 and link 1,000 (the bound is 256 KiB), for two
# kinds of link: one that ends in LLD's fatal error (a truncated object) and
# one that succeeds.
# Usage: scripts/link-memory.sh [GOOD_DIR]   (GOOD_DIR holds elf-a.o, elf-b.o)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
good=${1:-$root/tests/target/fixtures/link}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/lib/llvm-22/bin/clang-22 -O1 -I "$root/include" \
  "$root/scripts/link-campaign-host.c" -L "$root/build" -lzelto-llvm-23 \
  -Wl,-rpath,"$root/build" -o "$work/host"
a=$good/good-elf-a.o
[ -f "$a" ] || a=$good/elf-a.o
b=${a%-a.o}-b.o
head -c 200 "$b" > "$work/truncated.o"
measure() {
  local name=$1 second=$2
  shift 2
  yes "$a $second" | head -n 1000 | "$work/host" elf "$work/out" "$@" |
    awk -v name="$name" '
      $1 == 99 { at100 = $3 } $1 == 999 { at1000 = $3; code = $2 }
      END { printf "%s: RSS %d KiB at link 100, %d KiB at link 1000: %+d KiB (last link returned %d)\n",
                   name, at100, at1000, at1000 - at100, code }'
}
measure "fatal errors" "$work/truncated.o"
measure "good links" "$b"

#!/usr/bin/env bash
# Builds everything and runs the whole test suite with every differential sweep
# whole (every immediate on every CPU kind, every input, three hundred csmith
# programs) and the managed-runtime host's variants for minutes, which the
# default run samples to stay inside CI's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
cd "$root/build"
ZELTO_FULL_SWEEPS=1 ctest --output-on-failure -j "$(nproc)"

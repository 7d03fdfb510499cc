#!/usr/bin/env bash
# Builds the library and the example host, then runs the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target zelto-host
"$root/build/examples/zelto-host"

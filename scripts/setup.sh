#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
# Quick when everything is already present; run as root (or with sudo available).
set -euo pipefail

packages=(
  cmake ninja-build ccache gcc libc6-dev
  llvm-22-dev llvm-22-tools clang-22 lld-22 liblld-22-dev libclang-rt-22-dev
  libz3-dev zlib1g-dev libzstd-dev libxml2-dev
  libsleef-dev libmimalloc-dev libgtest-dev
  qemu-user libc6-arm64-cross libc6-armhf-cross nodejs gdb
  libc6-dev-arm64-cross libc6-dev-armhf-cross
  libgcc-12-dev-arm64-cross libgcc-12-dev-armhf-cross
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

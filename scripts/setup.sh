#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
# Quick when everything is already present; run as root (or with sudo available).
set -euo pipefail

packages=(
  cmake ninja-build ccache gcc libc6-dev python3 pkg-config
  llvm-22-dev llvm-22-tools clang-22 lld-22 liblld-22-dev libclang-rt-22-dev
  libz3-dev zlib1g-dev libzstd-dev libxml2-dev
  libsleef-dev libmimalloc-dev libgtest-dev csmith libcsmith-dev
  qemu-user libc6-arm64-cross libc6-armhf-cross nodejs gdb
  # scripts/order-shared-module-load.sh profiles the first shared-module load.
  valgrind
  libc6-dev-arm64-cross libc6-dev-armhf-cross
  libgcc-12-dev-arm64-cross libgcc-12-dev-armhf-cross
)

# The arm64 and armhf SLEEF packages that the shared image's forwarders are
# generated from. They are downloaded, never installed; the build extracts
# them (ZELTO_PACKAGE_DIR in data/CMakeLists.txt).
foreign_packages=(libsleef3:arm64 libsleef-dev:arm64 libsleef3:armhf libsleef-dev:armhf)
package_dir=/var/cache/zelto/packages

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
missing_foreign=()
for p in "${foreign_packages[@]}"; do
  compgen -G "$package_dir/${p%%:*}_*_${p##*:}.deb" >/dev/null || missing_foreign+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_foreign[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_foreign[@]} -ne 0 ]; then
  echo "Downloading: ${missing_foreign[*]}"
  # An apt state of its own that knows the two Arm architectures, so the
  # system's dpkg architectures and package lists stay as they are. The
  # download runs as root: the files land in a directory of root's.
  apt_dir=/var/cache/zelto/apt
  $sudo mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$package_dir"
  $sudo touch "$apt_dir/status"
  apt_options=(
    -o Dir::State="$apt_dir" -o Dir::State::status="$apt_dir/status"
    -o Dir::Cache="$apt_dir" -o APT::Architectures=arm64,armhf
    -o APT::Sandbox::User=root
  )
  $sudo apt-get "${apt_options[@]}" update -qq
  (cd "$package_dir" && $sudo apt-get "${apt_options[@]}" download -qq "${missing_foreign[@]}")
fi

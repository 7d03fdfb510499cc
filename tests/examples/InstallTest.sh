#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds the example host
# against the installed files as a front end would, once through pkg-config and
# once through find_package, then runs both builds; links and runs AArch64 and
# 32-bit Arm programs against the installed Arm SLEEF libraries.
# Arguments: the build directory, the examples directory, the lower-case build
# configuration, the cmake program, 1 when the build is sanitized, and the
# directory of LLVM's tools.
set -euo pipefail
binary_dir=$1 examples=$2 config=$3 cmake=$4 sanitized=$5 llvm_tools=$6
if [ "$sanitized" = 1 ]; then
  echo "Skipped: a sanitized library takes the sanitizer runtime from its host," \
    "and a front end's host is built without it."
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$(realpath "$scratch")/prefix
"$cmake" --install "$binary_dir" --prefix "$prefix"

# Only the library and its header, with the files that find them, and the Arm
# SLEEF libraries.
diff -u - <(cd "$prefix" && find . -type f -o -type l | sort) <<EOF
./include/zelto.h
./lib/cmake/zelto-llvm-23/zelto-llvm-23Config-$config.cmake
./lib/cmake/zelto-llvm-23/zelto-llvm-23Config.cmake
./lib/cmake/zelto-llvm-23/zelto-llvm-23ConfigVersion.cmake
./lib/libzelto-llvm-23.so
./lib/pkgconfig/zelto-llvm-23.pc
./lib/zelto-llvm-23/aarch64-linux-gnu/libsleef.so
./lib/zelto-llvm-23/aarch64-linux-gnu/libsleef.so.3
./lib/zelto-llvm-23/aarch64-linux-gnu/libsleef.so.3.5.1
./lib/zelto-llvm-23/arm-linux-gnueabihf/libsleef.so
./lib/zelto-llvm-23/arm-linux-gnueabihf/libsleef.so.3
./lib/zelto-llvm-23/arm-linux-gnueabihf/libsleef.so.3.5.1
EOF
# LLVM is linked into the library privately: a front end links nothing else.
if grep -r INTERFACE_LINK_LIBRARIES "$prefix/lib/cmake"; then
  exit 1
fi

# The host also calls SLEEF and the C math library itself.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pkg_config_host=$scratch/pkg-config-host
# shellcheck disable=SC2046 # pkg-config's flags are separate words.
cc "$examples/host.c" "$examples/kernel.c" \
  $(pkg-config --cflags --libs zelto-llvm-23) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zelto-llvm-23)" -lsleef -lm \
  -o "$pkg_config_host"

mkdir "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(zelto-llvm-23 23 REQUIRED)
add_executable(host "$examples/host.c" "$examples/kernel.c")
target_link_libraries(host PRIVATE zelto::zelto-llvm-23 sleef m)
EOF
"$cmake" -S "$scratch/project" -B "$scratch/project/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix"
"$cmake" --build "$scratch/project/build"

for host in "$pkg_config_host" "$scratch/project/build/host"; do
  echo "Running $host"
  # Each build finds the installed library through its run path.
  loaded=$(ldd "$host" | sed -n 's/^\tlibzelto-llvm-23\.so => \(.*\) (0x.*$/\1/p')
  if [ "$(realpath -q "$loaded")" != "$prefix/lib/libzelto-llvm-23.so" ]; then
    echo "$host loads '$loaded' instead of the installed library"
    exit 1
  fi
  out=$(mktemp -d -p "$scratch")
  "$host" "$out" | tee "$out/output.txt"
  grep -q "kernel(data) = 62, expected 62" "$out/output.txt"
done

# Arm programs that call SLEEF link with the installed libraries and find them
# at run time as the header says: -L and LD_LIBRARY_PATH on the prefix's
# multiarch directory.
cat >"$scratch/sine.c" <<'EOF'
#include <stdio.h>
float Sleef_sinf_u10(float);
int main(void) { printf("%.6f\n", Sleef_sinf_u10(0.5f)); }
EOF
for pair in aarch64-linux-gnu:qemu-aarch64 arm-linux-gnueabihf:qemu-arm; do
  multiarch=${pair%:*} qemu=${pair#*:}
  sleef=$prefix/lib/zelto-llvm-23/$multiarch
  "$llvm_tools/clang" --target="$multiarch" -fuse-ld=lld "$scratch/sine.c" \
    -L"$sleef" -lsleef -o "$scratch/sine-$multiarch"
  sine=$("$qemu" -L "/usr/$multiarch" -E LD_LIBRARY_PATH="$sleef" \
    "$scratch/sine-$multiarch")
  echo "$multiarch: Sleef_sinf_u10(0.5) = $sine"
  [ "$sine" = 0.479426 ]
done

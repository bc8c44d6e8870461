#!/bin/sh
# Configures and builds the native suite (build/) and the Windows plug-ins (build-win32/).
# Usage: scripts/build.sh   (after scripts/install-deps.sh)
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
cmake --build build-win32 -j "$jobs"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_WIN32_BUILD_DIR="$PWD/build-win32"
cmake --build build -j "$jobs"

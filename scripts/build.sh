#!/bin/sh
# Configures and builds the Windows plug-ins (build-win32/ for 32-bit hosts,
# build-win64/ for current 64-bit hosts) and the native suite (build/), which
# runs the Windows builds' tests under wine.
# Usage: scripts/build.sh   (after scripts/install-deps.sh; JOBS=N to limit the jobs)
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
# windows DIR TOOLCHAIN: CMake reads a toolchain file only when it first
# configures a folder (and warns that it went unused when given again).
windows() {
    if [ -f "$1/CMakeCache.txt" ]; then
        cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release
    else
        cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$2"
    fi
    cmake --build "$1" -j "$jobs"
}
windows build-win32 cmake/i686-w64-mingw32.cmake
windows build-win64 cmake/x86_64-w64-mingw32.cmake
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFX_WIN32_BUILD_DIR="$PWD/build-win32" -DFX_WIN64_BUILD_DIR="$PWD/build-win64"
cmake --build build -j "$jobs"

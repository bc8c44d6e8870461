#!/bin/sh
# Sets up a fresh machine, builds the suite and runs the main job: every view
# of every effect on the bundled sample shot, contact sheets, matte quality.
# Usage (as root, or with sudo): scripts/sample.sh [OUT_DIR]
set -eu
cd "$(dirname "$0")/.."
out=${1:-out/sample}
if [ "$(id -u)" = 0 ]; then
    sh scripts/install-deps.sh
elif command -v sudo >/dev/null 2>&1; then
    sudo sh scripts/install-deps.sh
else
    echo "sample.sh: not root and no sudo; assuming the packages of scripts/install-deps.sh are installed" >&2
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
exec sh scripts/demo.sh build "$out"

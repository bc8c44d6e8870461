#!/bin/sh
# Sets up a fresh machine, builds the suite and runs the main job: every view
# of every effect on the bundled sample shot, contact sheets, matte quality.
# Usage (as root, or with sudo): scripts/sample.sh [OUT_DIR]   (JOBS=N to limit the jobs)
set -eu
cd "$(dirname "$0")/.."
out=${1:-out/sample}
jobs=${JOBS:-$(nproc)}
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
exec sh scripts/demo.sh build "$out"

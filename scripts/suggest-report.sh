#!/bin/sh
# How close fxhost suggest comes to the best of a grid search over the same
# sliders, on the generated green and blue samples (even and uneven screens,
# light and heavy grain), scored against their true alpha.
# Usage: scripts/suggest-report.sh [BUILD_DIR] [suggest-report options...]
#        (after the build; default build; e.g. --size 480x270 --verbose, or
#        --no-plate to measure Mottlex+Corvane with the plate guessed from the shot)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
tool=$build/bin/suggest-report
if [ ! -x "$tool" ]; then
    echo "suggest-report.sh: $tool is missing; build first (scripts/build.sh, or cmake --build $build)" >&2
    exit 1
fi
exec "$tool" "$@"

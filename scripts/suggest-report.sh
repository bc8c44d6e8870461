#!/bin/sh
# How close fxhost suggest comes to the best of an exhaustive search over the
# same sliders, on shots of the generated varied set (screens of other hues and
# brightness, uneven light, grain, motion blur, small and large subjects, plates
# with and without grain), scored against their true alpha; the rank correlation
# of the suggestion's score with the true SAD; and with --peers ffmpeg's
# chromakey and colorkey at their best settings beside it.
# Usage: scripts/suggest-report.sh [BUILD_DIR] [suggest-report options...]
#        (after the build; default build; e.g. --seeds 201-208 --size 320x180
#        --peers, --hard for the hard set (heavy grain, dark screens, H.264 and
#        JPEG, spill, part of the frame), --no-plate to measure Mottlex+Corvane with the plate guessed
#        from the shot, --verbose for the settings and the SAD per region)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
tool=$build/bin/suggest-report
if [ ! -x "$tool" ]; then
    echo "suggest-report.sh: $tool is missing; build first (scripts/build.sh, or cmake --build $build)" >&2
    exit 1
fi
exec "$tool" "$@"

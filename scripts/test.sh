#!/bin/sh
# Sets up a fresh machine and runs every test: the native suite, the 32-bit
# Windows plug-ins under wine and the 64-bit ones under 64-bit wine against the
# native build, and the native suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
# Usage (as root, or with sudo): scripts/test.sh   (JOBS=N to limit the jobs)
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
export JOBS="$jobs"

sh scripts/setup.sh

sh scripts/build.sh

# ctest through scripts/run-ctest.py: ctest's output as it is, with each skipped
# test's reason under it in ctest's closing list.
echo "== native tests, with the 32-bit and 64-bit Windows plug-ins under wine"
python3 scripts/run-ctest.py --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFX_SANITIZE=ON -DFX_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# Leak checking stays on; leaks inside third-party libraries are passed over by
# library (tests/lsan-suppressions.txt, also set on each test by CMake). The
# leak checker's tracking of dynamic TLS is off: with this glibc it records
# garbage entries for dlopen'ed libraries that crash its tracer (see
# fxhost/main.cpp).
# Under the sanitizers a suggestion's exhaustive check of a dark screen's
# 228,096 settings takes up to ten minutes with every core busy: the timeout
# only guards against a hang.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0" \
    python3 scripts/run-ctest.py --test-dir build-asan --output-on-failure -j "$jobs" --timeout 1800

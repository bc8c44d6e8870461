#!/bin/sh
# Installs the Debian packages this project builds and tests with. Run as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
# A new machine may still be updating itself: wait for the package lock.
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config python3 \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libopenimageio-dev openimageio-tools libcli11-dev libtbb-dev libfmt-dev zlib1g-dev \
    ffmpeg frei0r-plugins-dev fonts-dejavu-core hyperfine \
    melt frei0r-plugins gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
    g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 \
    slurm-wlm munge \
    kdenlive shotcut xvfb dbus-daemon

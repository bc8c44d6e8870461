#!/bin/sh
# Installs the project's Debian packages: directly as root, through sudo
# otherwise, and without either assumes they are there already.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then
    sh scripts/install-deps.sh
elif command -v sudo >/dev/null 2>&1; then
    sudo sh scripts/install-deps.sh
else
    echo "setup: not root and no sudo; assuming the packages of scripts/install-deps.sh are installed" >&2
fi

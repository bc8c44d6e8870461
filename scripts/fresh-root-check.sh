#!/bin/sh
# Runs the README's commands the way a newcomer meets them: makes a minimal
# Debian 12 root with debootstrap (nothing installed beyond it), puts a clone
# of this repository and the shared folder beside it there, as CI has them,
# and runs scripts/sample.sh (and with --test scripts/test.sh) inside it with
# chroot, as root. A package missing from scripts/install-deps.sh stops the
# build there. It downloads and builds everything, so it takes a long time;
# CI does not run it.
#
# Usage (as root): scripts/fresh-root-check.sh [--test] [--reuse] ROOT_DIR
#   ROOT_DIR  an empty or new folder for the Debian root (about 8 GB after --test)
#   --test    run scripts/test.sh after scripts/sample.sh
#   --reuse   keep a root this script bootstrapped before (a new clone each run)
# JOBS=N limits the jobs (default: all cores); MIRROR=URL picks the Debian
# mirror (default http://deb.debian.org/debian); SHARED=DIR the shared folder
# (default ../shared beside this repository, else /work/shared).
set -eu

usage() {
    echo "usage: $0 [--test] [--reuse] ROOT_DIR" >&2
    exit 2
}
run_test=0 reuse=0 root=
while [ $# -gt 0 ]; do
    case $1 in
    --test) run_test=1 ;;
    --reuse) reuse=1 ;;
    -h | --help)
        awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
        exit 0
        ;;
    -*) usage ;;
    *) [ -z "$root" ] || usage; root=$1 ;;
    esac
    shift
done
[ -n "$root" ] || usage
if [ "$(id -u)" != 0 ]; then
    echo "$0: debootstrap, mount and chroot need root; run this as root" >&2
    exit 1
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
mirror=${MIRROR:-http://deb.debian.org/debian}
if [ -z "${SHARED:-}" ]; then
    if [ -d "$repo/../shared" ]; then SHARED=$repo/../shared; else SHARED=/work/shared; fi
fi
if [ ! -d "$SHARED" ]; then
    echo "$0: $SHARED: no shared folder (set SHARED=DIR)" >&2
    exit 1
fi
if ! git -C "$repo" diff --quiet HEAD 2>/dev/null; then
    echo "$0: note: uncommitted changes in $repo are not in the clone" >&2
fi

mkdir -p "$root"
root=$(cd "$root" && pwd)
case $root in
/) echo "$0: ROOT_DIR must not be /" >&2; exit 2 ;;
esac
stamp=$root/.fresh-root-check
if [ -n "$(ls -A "$root")" ] && ! { [ $reuse = 1 ] && [ -f "$stamp" ]; }; then
    echo "$0: $root is not empty (--reuse keeps a root this script made)" >&2
    exit 1
fi
if ! command -v debootstrap >/dev/null 2>&1; then
    apt-get install -y -q debootstrap
fi

started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

if [ ! -f "$stamp" ]; then
    echo "== debootstrap --variant=minbase bookworm $root $mirror"
    debootstrap --variant=minbase bookworm "$root" "$mirror"
    # The suites a Debian 12 installation has.
    cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
    touch "$stamp"
    echo "== Debian root ready after $(elapsed)"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The host names an installed Debian 12 resolves (its installer writes them;
# debootstrap does not): the machine's own name, which Slurm looks up, too.
if [ ! -f "$root/etc/hosts" ]; then
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$root/etc/hosts"
fi

# A clone and the shared folder side by side, as CI has them.
rm -rf "$root/ci"
mkdir -p "$root/ci"
git clone -q "$repo" "$root/ci/corvane"
cp -RL "$SHARED" "$root/ci/shared"
echo "== cloned $(git -C "$root/ci/corvane" log -1 --format='%h %s') into $root/ci/corvane"

cleanup() {
    status=$?
    # Whatever the run left running inside the root (a daemon of a failed
    # test): stopped by its pid.
    for proc in /proc/[0-9]*; do
        if [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then
            kill -9 "${proc#/proc/}" 2>/dev/null || true
        fi
    done
    # Every mount under the root, ours and any a stopped test left, deepest first.
    awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sort -r |
        while read -r point; do
            umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
        done
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mount_at() {
    # mount_at POINT mount-arguments...; POINT inside the root
    point=$root/$1
    shift
    mkdir -p "$point"
    mount "$@" "$point"
    case " $* " in
    *" --bind "* | *" --rbind "*)
        # Nothing mounted or unmounted under the root's view may reach the
        # folders it shows.
        mount --make-rslave "$point"
        ;;
    esac
}
mount_at proc -t proc proc
mount_at sys -t sysfs sysfs
if mountpoint -q /sys/fs/cgroup; then
    # slurmd needs the cgroup file systems, as a booted machine has them.
    mount_at sys/fs/cgroup --rbind /sys/fs/cgroup
fi
mount_at dev --bind /dev
mount_at dev/pts --bind /dev/pts
mount_at dev/shm -t tmpfs -o mode=1777 tmpfs
mount_at run -t tmpfs -o mode=755 tmpfs

# inside COMMAND: runs it in the root; waited for in the background, so that a
# signal stops the run at once (the trap then ends what runs in the root).
inside() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb JOBS="$jobs" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /ci/corvane && $1" &
    wait $!
}

echo "== scripts/sample.sh in the fresh root (JOBS=$jobs)"
inside scripts/sample.sh
echo "== scripts/sample.sh passed in the fresh root after $(elapsed)"
if [ $run_test = 1 ]; then
    echo "== scripts/test.sh in the fresh root (JOBS=$jobs)"
    inside scripts/test.sh
    echo "== scripts/test.sh passed in the fresh root after $(elapsed)"
fi

#!/bin/sh
# A one-node Slurm cluster on this machine, to try fxhost farm without a real
# cluster: munged, slurmctld and slurmd run as root, with their configuration,
# key, sockets, state and logs in one folder and their ports on loopback (the
# address of the host name: 127.0.0.1, or 127.0.1.1 as Debian writes /etc/hosts).
#
# Usage (as root, after scripts/install-deps.sh):
#   scripts/slurm-local.sh start DIR     # prints the line to paste: export SLURM_CONF=DIR/slurm.conf
#   scripts/slurm-local.sh stop DIR      # cancels what is still queued, stops the daemons by their pids
set -eu

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
command=$1
dir=$2
daemons="munged slurmctld slurmd"

# Running and not a zombie nobody has reaped.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ "$state" != Z ]
}

stop() {
    if [ -f "$dir/slurm.conf" ] && [ -f "$dir/slurmctld.pid" ]; then
        SLURM_CONF="$dir/slurm.conf" scancel --user="$(id -un)" 2>/dev/null || true
    fi
    for daemon in slurmd slurmctld munged; do
        pid=$(cat "$dir/$daemon.pid" 2>/dev/null || true)
        case $pid in '' | *[!0-9]*) continue ;; esac
        kill "$pid" 2>/dev/null || true
        tries=0
        while alive "$pid" && [ $tries -lt 100 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        if alive "$pid"; then
            kill -9 "$pid" 2>/dev/null || true
        fi
        rm -f "$dir/$daemon.pid"
    done
}

case $command in
start) ;;
stop)
    stop
    exit 0
    ;;
*) usage ;;
esac

if [ "$(id -u)" != 0 ]; then
    echo "$0: the daemons run as root; run this as root" >&2
    exit 1
fi
for program in munged slurmctld slurmd sinfo scancel python3; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "$0: $program is not installed (scripts/install-deps.sh installs slurm-wlm and munge)" >&2
        exit 1
    fi
done
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# slurm.conf has no quoting: keep the folder's path plain.
case $dir in
*[!A-Za-z0-9/._-]*)
    echo "$0: $dir: use a folder whose path has only letters, digits and / . _ -" >&2
    exit 2
    ;;
esac
for daemon in $daemons; do
    pid=$(cat "$dir/$daemon.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && alive "$pid"; then
        echo "$0: $daemon already runs for $dir (pid $pid); stop it first" >&2
        exit 1
    fi
done
chmod 700 "$dir"
mkdir -p "$dir/state" "$dir/spool"
rm -f "$dir/munge.key"
head -c 1024 /dev/urandom >"$dir/munge.key"
chmod 400 "$dir/munge.key"

ports=$(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s:
    x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
controller_port=${ports% *}
node_port=${ports#* }
host=$(hostname -s 2>/dev/null || hostname)
host=${host%%.*}
# Both daemons bind the address their host name resolves to (see
# CommunicationParameters below), so that address must be a loopback one:
# 127.0.0.1 here, 127.0.1.1 as Debian's installer writes /etc/hosts.
address=$(getent ahostsv4 "$host" 2>/dev/null | awk '{ print $1; exit }')
case $address in
'')
    echo "$0: the host name $host resolves to no address, and Slurm looks it up; add \"127.0.1.1 $host\" to /etc/hosts" >&2
    exit 1
    ;;
127.*) ;;
*)
    echo "$0: the host name $host resolves to $address, not a loopback address, and this cluster listens on loopback only; add \"127.0.1.1 $host\" to /etc/hosts" >&2
    exit 1
    ;;
esac
cpus=$(nproc)
memory=$(awk '/^MemTotal:/ { print int($2 / 2048) }' /proc/meminfo)

# CommunicationParameters: slurmctld and slurmd bind the address of their host
# name (a loopback address, checked above), not every interface.
cat >"$dir/slurm.conf" <<EOF
ClusterName=fxlocal
SlurmctldHost=$host($address)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmctldPort=$controller_port
SlurmdPort=$node_port
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=$address CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$dir/slurm.conf"

fail() {
    echo "$0: $1" >&2
    for log in munged.log slurmctld.log slurmd.log; do
        if [ -f "$dir/$log" ]; then
            echo "--- $dir/$log" >&2
            tail -n 20 "$dir/$log" >&2
        fi
    done
    stop
    exit 1
}

munged --force --socket="$dir/munge.socket" --key-file="$dir/munge.key" --pid-file="$dir/munged.pid" \
    --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" || fail "munged did not start"
slurmctld || fail "slurmctld did not start"
slurmd || fail "slurmd did not start"
# sinfo waits for an answer; a daemon that stopped while starting ends the wait.
deadline=$(($(date +%s) + 60))
until [ "$(timeout 5 sinfo -h -o %t 2>/dev/null)" = idle ]; do
    for daemon in slurmctld slurmd; do
        pid=$(cat "$dir/$daemon.pid" 2>/dev/null || true)
        if [ -n "$pid" ] && ! alive "$pid"; then
            fail "$daemon stopped while starting"
        fi
    done
    if [ "$(date +%s)" -ge $deadline ]; then
        fail "the node did not become idle within a minute"
    fi
    sleep 0.2
done
echo "export SLURM_CONF=$dir/slurm.conf"

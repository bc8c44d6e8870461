#!/bin/sh
# The farm path end to end on a one-node Slurm cluster of this machine: a
# generated 24-frame shot is rendered as a Slurm array job, a task is killed
# while it renders, the job is resubmitted, and every frame is compared byte for
# byte with one fxhost render of the whole range.
# Usage (as root, after scripts/install-deps.sh and a build): scripts/farm-demo.sh [BUILD] [OUT_DIR]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
out=${2:-out/farm}
fxhost=$build/bin/fxhost
fxsample=$build/bin/fxsample
frames=24
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$out"
rm -rf keyed whole demo-*.log demo*.sbatch

echo "== a $frames-frame green screen shot and its plates in $out"
for k in $(seq 1 $frames); do
    n=$(printf %04d "$k")
    "$fxsample" --screen green --size 640x360 --seed "$k" --out gen >/dev/null
    mv gen/green_shot.png "shot.$n.png"
    mv gen/green_plate.png "plate.$n.png"
done
rm -rf gen

echo "== a one-node Slurm cluster in $out/cluster"
sh "$root/scripts/slurm-local.sh" start "$out/cluster"
export SLURM_CONF="$out/cluster/slurm.conf"
trap 'sh "$root/scripts/slurm-local.sh" stop "$out/cluster"' EXIT INT TERM

# The farm command; a task renders its frames with every setting decided here.
farm() {
    "$fxhost" farm slurm --chunk 6 --cpus-per-task 1 --job-name demo "$@" -- \
        render Evenwall+Mottlex+Corvane shot.####.png keyed/k.####.png --frames "1-$frames" \
        --layer "Correction Layer=plate.####.png" --set "Backing Color=auto"
}

echo "== submit, then kill a task while it renders"
farm --submit | tee submit.txt
job=$(sed -n 's/^submitted array job \([0-9]*\);.*/\1/p' submit.txt)
# The last task, once it has written the first frame of its chunk of six.
victim="${job}_3"
tries=0
until [ -f keyed/k.0019.png ] || [ $tries -gt 1200 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
scancel "$victim"
echo "killed task $victim after frame 19"
while squeue -h -j "$job" -o %i 2>/dev/null | grep -q .; do
    sleep 0.5
done
"$fxhost" farm status keyed/k.####.png --frames 1-$frames || true

echo "== resubmit: only the tasks with frames missing run"
farm --resubmit --wait

echo "== one fxhost render of the whole range, compared frame by frame"
mkdir -p whole
"$fxhost" render Evenwall+Mottlex+Corvane shot.####.png whole/k.####.png --frames "1-$frames" \
    --layer "Correction Layer=plate.####.png" --set "Backing Color=auto" --quiet
for k in $(seq 1 $frames); do
    n=$(printf %04d "$k")
    cmp "keyed/k.$n.png" "whole/k.$n.png"
done
echo "all $frames frames of the farm render equal the single-process render byte for byte"
